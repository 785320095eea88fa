# shellcheck shell=bash
# Sourced (not run by itself) by the fidelity benchmark and the rendering checks: the pages of
# tests/render/site made ready to serve, and nginx serving a folder on 127.0.0.1 with an
# access log, so that a caller can tell whether a request reached the server.
#
#   RenderSitePrepare DEST        copies site/ to DEST and adds what is not kept in the tree:
#                                 the PNG pictures (made with ImageMagick) and the web font
#                                 fonts/face.ttf (a copy of a Liberation font, fonts-liberation)
#   RenderNginxStart DOCROOT DIR  serves DOCROOT on 127.0.0.1 (nginx's files in DIR); sets
#                                 RENDER_PORT, and RENDER_ACCESS_LOG (one line per request)
#   RenderNginxStop DIR           stops that nginx

render_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
render_font=/usr/share/fonts/truetype/liberation/LiberationSerif-BoldItalic.ttf

RenderSitePrepare() {
  local dest="$1"
  mkdir -p "$dest"
  cp -R "$render_dir/site/." "$dest/"
  if [[ ! -f "$render_font" ]]; then
    echo "render: $render_font is missing (Debian package fonts-liberation)" >&2
    return 1
  fi
  cp "$render_font" "$dest/fonts/face.ttf"
  local img="$dest/img"
  convert -size 64x64 pattern:checkerboard -fill '#f3ecd9' -colorize 85% "$img/paper.png"
  convert -size 150x150 radial-gradient:'#ffb703'-'#9d0208' "$img/tile-a.png"
  convert -size 200x120 gradient:'#2d6a4f'-'#b7e4c7' "$img/pic-1x.png"
  convert -size 400x240 gradient:'#7209b7'-'#f72585' "$img/pic-2x.png"
  convert -size 320x180 gradient:'#03045e'-'#90e0ef' -fill white -draw 'circle 160,90 160,40' \
    "$img/poster.png"
}

RenderNginxStart() {
  local docroot="$1" dir="$2"
  mkdir -p "$dir"
  RENDER_PORT="$(python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')"
  RENDER_ACCESS_LOG="$dir/access.log"
  : >"$RENDER_ACCESS_LOG"
  {
    # The workers must read a docroot that only its owner may enter (mktemp -d).
    [[ "$(id -u)" -eq 0 ]] && echo "user root;"
    cat <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  log_format render '\$remote_addr "\$request" \$status \$body_bytes_sent "\$http_user_agent"';
  access_log $RENDER_ACCESS_LOG render;
  server_tokens off;
  client_body_temp_path $dir/client_body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$RENDER_PORT;
    server_name localhost;
    root $docroot;
  }
}
CONF
  } >"$dir/nginx.conf"
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" -g "daemon off;" &
  echo $! >"$dir/nginx.run.pid"
  local i
  for ((i = 0; i < 100; i++)); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$RENDER_PORT") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "render: nginx did not start on 127.0.0.1:$RENDER_PORT:" >&2
  cat "$dir/error.log" >&2 || true
  return 1
}

RenderNginxStop() {
  local dir="$1" pid
  [[ -f "$dir/nginx.run.pid" ]] || return 0
  pid="$(cat "$dir/nginx.run.pid")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$dir/nginx.run.pid"
}
