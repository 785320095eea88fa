# shellcheck shell=bash
# nginx on 127.0.0.1 for the scripts that serve a folder (the demo, the screenshot, the package
# test, the rendering comparisons): one configuration, started and stopped one way. Sourced:
#
#   NginxConfig DIR PORT ROOT [--main TEXT] [--http TEXT] [--server TEXT] [--access-log WHAT]
#       writes DIR/nginx.conf: one worker, its pid file, logs and temporary folders in DIR,
#       one server on 127.0.0.1:PORT with ROOT as its root. --main adds lines at the top level
#       (load_module), --http lines at the top of http {} (log_format, include), --server lines in the server;
#       --access-log is what follows access_log (default DIR/access.log; "off" for none). As
#       root the workers run as root too, so that they read a folder only its owner may enter
#       and write a WebDAV folder.
#   NginxExec DIR         replaces the shell with nginx in the foreground (the caller's $! is
#                         nginx's process id, and SIGTERM ends it)
#   NginxStart DIR PORT   starts nginx in the background (NGINX_PID) and waits until
#                         127.0.0.1:PORT answers; 1 when nginx ends or 10 s pass first
#   NginxAwait PID PORT   waits so for a server started otherwise (process PID)
#   NginxFailure WHO DIR PORT   "WHO: nginx did not start on 127.0.0.1:PORT:" and DIR's error
#                         log, on stderr
#   NginxStop             ends the nginx of NginxStart, if it runs
#   NginxFreePort         a port of 127.0.0.1 that is free now

NGINX_PID=""

NginxConfig() {
  local dir=$1 port=$2 root=$3
  shift 3
  local main="" http="" server="" access_log="$dir/access.log"
  while [[ $# -gt 0 ]]; do
    case $1 in
      --main) main=$2 ;;
      --http) http=$2 ;;
      --server) server=$2 ;;
      --access-log) access_log=$2 ;;
      *)
        echo "NginxConfig: unknown option $1" >&2
        return 2
        ;;
    esac
    shift 2
  done
  mkdir -p "$dir"
  {
    [[ "$(id -u)" -eq 0 ]] && echo "user root;"
    [[ -n $main ]] && printf '%s\n' "$main"
    cat <<CONF
worker_processes 1;
pid $dir/nginx.pid;
events { worker_connections 256; }
http {
$http
  access_log $access_log;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$port;
    root $root;
$server
  }
}
CONF
  } >"$dir/nginx.conf"
}

NginxExec() {
  exec nginx -p "$1" -c "$1/nginx.conf" -e "$1/error.log" -g 'daemon off;'
}

NginxAwait() {
  local pid=$1 port=$2 i
  for ((i = 0; i < 100; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

NginxStart() {
  local dir=$1 port=$2
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" -g 'daemon off;' &
  NGINX_PID=$!
  NginxAwait "$NGINX_PID" "$port"
}

NginxFailure() {
  echo "$1: nginx did not start on 127.0.0.1:$3:" >&2
  cat "$2/error.log" >&2 2>/dev/null || true
}

NginxStop() {
  [[ -n $NGINX_PID ]] || return 0
  kill "$NGINX_PID" 2>/dev/null || true
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=""
}

NginxFreePort() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}
