# shellcheck shell=bash
# Sourced (not run by itself) by the fidelity benchmark and the rendering checks: the pages of
# tests/render/site and of cmake-doc made ready to serve, nginx serving them on 127.0.0.1 with
# an access log (so that a caller can tell whether a request reached the server), and the
# makers of offline copies.
#
#   RENDER_PAGES[NAME]            the path served for a page (a folder's index when it ends in
#                                 "/"). The pages of tests/render/site, one per construct a
#                                 complete copy needs: own-import (sheets chained three
#                                 @imports deep), own-font (a web font and a picture by url()),
#                                 own-srcset (srcset candidates, <picture>), own-query (a sheet
#                                 and a picture named with a query), own-inline (url() and
#                                 @import in <style>, url() in style attributes), own-dir (a
#                                 directory index, every reference climbing out with ../),
#                                 own-frames (a frameset whose frames all have pictures), and
#                                 own-page (all of them on one page); cmake-index, cmake-command,
#                                 cmake-dir (cmake-doc's HTML, the last a directory index)
#   RenderSitePrepare DEST        copies site/ to DEST and adds what is not kept in the tree:
#                                 the PNG pictures (made with ImageMagick) and the web font
#                                 fonts/face.ttf (a copy of a Liberation font, fonts-liberation)
#   RenderNginxStart DOCROOT DIR  serves DOCROOT on 127.0.0.1 (nginx's files in DIR); sets
#                                 RENDER_PORT, and RENDER_ACCESS_LOG (one line per request)
#   RenderNginxStop               stops that nginx
#   RenderServe WORK              RenderSitePrepare WORK/www/site, cmake-doc (when installed)
#                                 as WORK/www/cmake, RenderNginxStart WORK/www WORK/nginx; sets
#                                 RENDER_BASE (http://127.0.0.1:PORT) and RENDER_WWW (the root)
#   RenderRegister WORK REGISTER LIBRARY
#                                 registers the component LIBRARY with the tool REGISTER in a
#                                 registry of this run alone (exports TARNWICK_REGISTRY)
#   RenderCopy COPY PAGE DIR      makes an offline copy of PAGE in DIR and prints the file to
#                                 open; what went wrong goes to stderr, and the status is 1
#                                 when the maker of the copy failed (2: no such copy or file).
#                                 COPY is one of
#                                 files     the served files themselves (what a perfect copy is)
#                                 tarnwick  tarnwick --set MakeOffLine=1 GetHttpFile (the tool
#                                           RENDER_TARNWICK)
#                                 wget      wget -p -k
#                                 httrack   httrack, held to the page and what it embeds
#                                 files-without:FILE  the served files of tests/render/site
#                                           but FILE (a path in site/): what a copy that missed
#                                           one file is
#                                 server    the page alone with a <base> naming the live
#                                           server: every picture and sheet it shows needs
#                                           the network (what a copy that saved nothing is)
#   RenderFailedRequests LINE     a note of the requests after line LINE of the access log
#                                 that the server could not answer (a reference resolved
#                                 wrongly); nothing when there are none

render_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=scripts/lib/nginx.sh
source "$render_dir/../../scripts/lib/nginx.sh"
render_font=/usr/share/fonts/truetype/liberation/LiberationSerif-BoldItalic.ttf
RENDER_CMAKE_DOC=/usr/share/doc/cmake-doc/html
declare -gA RENDER_PAGES=(
  [own-import]=/site/import.html
  [own-font]=/site/font.html
  [own-srcset]=/site/srcset.html
  [own-query]=/site/query.html
  [own-inline]=/site/inline.html
  [own-page]=/site/index.html
  [own-dir]=/site/guide/
  [own-frames]=/site/frames/index.html
  [cmake-index]=/cmake/index.html
  [cmake-command]=/cmake/command/add_library.html
  [cmake-dir]=/cmake/guide/tutorial/
)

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

RenderServe() {
  local work="$1"
  RenderSitePrepare "$work/www/site" || return 1
  if [[ -d "$RENDER_CMAKE_DOC" ]]; then ln -s "$RENDER_CMAKE_DOC" "$work/www/cmake"; fi
  RENDER_WWW="$work/www"
  RenderNginxStart "$work/www" "$work/nginx" || return 1
  RENDER_BASE="http://127.0.0.1:$RENDER_PORT"
}

RenderRegister() {
  local work="$1" register="$2" library="$3"
  mkdir -m 700 "$work/registry"
  export TARNWICK_REGISTRY="$work/registry/registry.reg"
  "$register" "$library" >/dev/null
}

# RenderLocalName PATH: the file a copy keeps PATH in (a folder's page is its index.html)
RenderLocalName() { if [[ "$1" == */ ]]; then echo "${1}index.html"; else echo "$1"; fi; }

RenderCopy() {
  local copy="$1" page="$2" dir="$3" path local_name status=0
  path="${RENDER_PAGES[$page]:?no page $page}"
  local_name="$(RenderLocalName "$path")"
  mkdir -p "$dir"
  case "$copy" in
    files)
      echo "$RENDER_WWW$local_name"
      ;;
    files-without:*)
      local missing="${copy#files-without:}"
      [[ "$path" == /site/* && -f "$RENDER_WWW/site/$missing" ]] || {
        echo "render: no file site/$missing to leave out of $page" >&2
        return 2
      }
      cp -R "$RENDER_WWW/site" "$dir/site"
      rm "$dir/site/$missing"
      echo "$dir$local_name"
      ;;
    tarnwick)
      local lines result
      lines="$(timeout 300 "${RENDER_TARNWICK:?}" --quiet --set Port="$RENDER_PORT" \
        --set MakeOffLine=1 GetHttpFile 127.0.0.1 "$path" "$dir/$(basename "$local_name")" \
        "" "")" || status=$?
      result="$(sed -n 's/^Result=//p' <<<"$lines")"
      [[ $status -eq 0 && "$result" == 0 ]] ||
        echo "tarnwick: exit $status, $(tr '\n' ' ' <<<"$lines")" >&2
      echo "$dir/$(basename "$local_name")"
      [[ $status -eq 0 && "$result" == 0 ]]
      ;;
    wget)
      (cd "$dir" && timeout 300 wget -q -p -k "$RENDER_BASE$path") || status=$?
      [[ $status -eq 0 ]] || echo "wget -p -k: exit $status" >&2
      echo "$dir/127.0.0.1:$RENDER_PORT$local_name"
      [[ $status -eq 0 ]]
      ;;
    httrack)
      # Held to the page and the files it embeds: the page (and a frameset's frame pages),
      # sheets (with a query too), pictures, fonts and scripts, to a depth that reaches the
      # end of an @import chain. Without the filters httrack follows every link of the page.
      local frames=()
      [[ "$page" == own-frames ]] && frames=("+127.0.0.1:$RENDER_PORT${path%/*}/*.html")
      timeout 300 httrack "$RENDER_BASE$path" -O "$dir" -r8 -n -q -I0 -s0 -c8 \
        "-*" "+127.0.0.1:$RENDER_PORT$path" "${frames[@]}" "+*.css*" "+*.png*" "+*.gif*" \
        "+*.jpg*" "+*.ico*" "+*.svg*" "+*.woff*" "+*.ttf*" "+*.js*" >"$dir.httrack.log" 2>&1 ||
        status=$?
      [[ $status -eq 0 ]] || echo "httrack: exit $status" >&2
      echo "$dir/127.0.0.1_$RENDER_PORT$local_name"
      [[ $status -eq 0 ]]
      ;;
    server)
      local file
      file="$dir/$(basename "$local_name")"
      sed '0,/<head>/s||<head><base href="'"$RENDER_BASE$path"'">|' "$RENDER_WWW$local_name" >"$file"
      grep -q '<base href=' "$file" || echo "server: no <head> in $path" >&2
      echo "$file"
      ;;
    *)
      echo "render: no copy $copy" >&2
      return 2
      ;;
  esac
}

RenderFailedRequests() {
  # A robots.txt that is not there is no fault of the copy.
  tail -n +"$(($1 + 1))" "$RENDER_ACCESS_LOG" |
    awk -F'"' '{ split($2, q, " "); split($3, f, " ")
                 if (f[1] >= 400 && q[2] != "/robots.txt") { n++; r = r " " q[2] " (" f[1] ")" } }
               END { if (n) printf "%d request(s) failed:%s\n", n, r }'
}
