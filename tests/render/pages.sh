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
#   RenderNginxStop               stops that nginx

render_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=scripts/lib/nginx.sh
source "$render_dir/../../scripts/lib/nginx.sh"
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
  RENDER_PORT="$(NginxFreePort)"
  RENDER_ACCESS_LOG="$dir/access.log"
  mkdir -p "$dir"
  : >"$RENDER_ACCESS_LOG"
  NginxConfig "$dir" "$RENDER_PORT" "$docroot" --main "error_log $dir/error.log warn;" \
    --access-log "$RENDER_ACCESS_LOG render" \
    --http '  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  log_format render '"'"'$remote_addr "$request" $status $body_bytes_sent "$http_user_agent"'"'"';
  server_tokens off;' \
    --server "    server_name localhost;"
  NginxStart "$dir" "$RENDER_PORT" && return 0
  NginxFailure render "$dir" "$RENDER_PORT"
  return 1
}

RenderNginxStop() {
  NginxStop
}
