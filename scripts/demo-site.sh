#!/usr/bin/env bash
# Serves the demo site of demo/site with nginx on 127.0.0.1:PORT until nginx is ended:
#
#   scripts/demo-site.sh WORK PORT
#
# Copies the site into WORK/site (with an empty WebDAV folder WORK/site/dav/ for PutFile and
# Delete), writes WORK/nginx/nginx.conf and replaces itself with nginx in the foreground, so the
# caller's $! is nginx's process id and SIGTERM ends it. "/" serves index.htm; POST to any
# path outside /dav/ is answered with the request body. scripts/demo.sh and the test of the
# README's examples serve the site this way.
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: $0 WORK PORT" >&2
  exit 2
fi
work=$1
port=$2
root=$(cd "$(dirname "$0")/.." && pwd)

# shellcheck source=scripts/lib/nginx.sh
source "$root/scripts/lib/nginx.sh"

mkdir -p "$work"
rm -rf "$work/site"
cp -r "$root/demo/site" "$work/site"
mkdir -p "$work/site/dav"
NginxConfig "$work/nginx" "$port" "$work/site" \
  --main "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;" \
  --http "  include /etc/nginx/mime.types;" \
  --server '    index index.htm;
    client_max_body_size 0;
    location /dav/ {
      dav_methods PUT DELETE;
      create_full_put_path on;
    }
    location / {
      if ($request_method = POST) {
        echo_read_request_body;
        echo_request_body;
      }
    }'
NginxExec "$work/nginx"
