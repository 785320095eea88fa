#!/usr/bin/env bash
# The main job: sets up everything, builds, registers the component, serves the demo site of
# demo/site on 127.0.0.1 with nginx (pages, frames and images to mirror, a WebDAV folder for
# PutFile and Delete, an echo for Post) and opens the Dorvilta sample, printing what to type
# into its boxes. Without a display it says how to run it under Xvfb and shows the same
# download done by the command-line host instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/default"

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target TarnwickHTTP tarnwick-register tarnwick dorvilta

find_tool() { find "$build" -type f -name "$1" -perm -u+x | head -n 1; }
register=$(find_tool tarnwick-register)
host=$(find_tool tarnwick)
dorvilta=$(find_tool dorvilta)
library=$(find "$build" -name libTarnwickHTTP.so | head -n 1)

echo "== registering $library"
"$register" "$library"

work=$(mktemp -d /tmp/tarnwick-demo-XXXXXX)
cp -r "$root/demo/site" "$work/site"
mkdir -p "$work/site/dav" "$work/nginx" "$work/out"
printf 'A file to upload with PutFile.\r\n' > "$work/upload.txt"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
user_line=""
[[ "$(id -u)" -eq 0 ]] && user_line="user root;"
cat > "$work/nginx/nginx.conf" <<CONF
$user_line
load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
worker_processes 1;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  include /etc/nginx/mime.types;
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/site;
    client_max_body_size 0;
    location /dav/ {
      dav_methods PUT DELETE;
      create_full_put_path on;
    }
    location / {
      if (\$request_method = POST) {
        echo_read_request_body;
        echo_request_body;
      }
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" -g 'daemon off;' &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.1
done

out="$work/out"
cat <<TEXT

The demo site is served by nginx on 127.0.0.1:$port until this script ends.
Dorvilta talks to port 80 unless a proxy is set, so tick "Connect using proxy" and type
  IP  127.0.0.1      Port  $port
(nginx answers the proxy form of each request itself). Then, with Host Address 127.0.0.1:
  GetFile            Source FilePath /index.htm        Destination FilePath $out/index.htm
                     (answer Yes to mirror the page with its frames and images)
  GetFileIntoString  Source FilePath /pages/about.htm
  Head               (fills the output box with the reply's headers)
  Post               Destination FilePath $out/post-reply.txt   (posts the output box; nginx echoes it)
  PutFile            Source FilePath $work/upload.txt   Destination FilePath dav/upload.txt
  Delete             Source FilePath dav/upload.txt
TEXT

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "== opening Dorvilta"
  "$dorvilta" || true
else
  cat <<TEXT

There is no display (DISPLAY is not set), so Dorvilta cannot open its window here. To see it
without a desktop, run this script under Xvfb and look at it with a VNC viewer or a screenshot:
  xvfb-run -a bash scripts/demo.sh
Meanwhile the command-line host does what GetFile with "Yes" does:
TEXT
  set -x
  "$host" --set "ProxyDetails=127.0.0.1:$port" --set MakeOffLine=1 \
    GetHttpFile 127.0.0.1 /index.htm "$out/index.htm" "" ""
  set +x
  echo "Saved into $out:"
  (cd "$out" && find . -type f | sort)
fi
