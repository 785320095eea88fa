#!/usr/bin/env bash
# Sets up everything, builds, serves the demo site of demo/site on 127.0.0.1 with nginx and
# downloads its page with GetHttpFile (mirroring it for offline reading), then prints the
# result code and ShowErrorMessage and where the offline copy is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target fetch-page

work=$(mktemp -d /tmp/tarnwick-demo-XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/logs" "$work/out"
user_line=""
[[ "$(id -u)" -eq 0 ]] && user_line="user root;"
cat > "$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log $work/nginx/logs/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/html htm html; image/png png; image/gif gif; }
  server {
    listen 127.0.0.1:$port;
    root $root/demo/site;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" -g 'daemon off;' &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.1
done

echo "Demo site: http://127.0.0.1:$port/index.htm"
set +e
"$root/build/default/examples/fetch-page" --port "$port" --offline 127.0.0.1 /index.htm "$work/out/index.htm"
status=$?
set -e
echo "Saved into $work/out:"
(cd "$work/out" && find . -type f | sort)
exit $status
