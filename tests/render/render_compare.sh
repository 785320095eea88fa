#!/usr/bin/env bash
# Renders a live page and its offline copy with headless Chromium and prints the share of the
# pixels that differ between the two pictures (ImageMagick's compare -metric AE -fuzz 3%,
# divided by the pixels of the picture). The pictures stay in the output folder for a person
# to open: NAME.live.png, NAME.offline.png and NAME.diff.png (differing pixels in red).
#
#   render_compare.sh [--out DIR] [--name NAME] [--size W,H] [--budget MS]
#                     [--access-log FILE] [--max-share FRACTION] LIVE_URL OFFLINE_FILE
#
# The live page is rendered with every address but loopback sent to a closed proxy port
# (127.0.0.1:1); the offline copy (a file, opened as file://) with loopback sent there too
# (--proxy-bypass-list="<-loopback>"), so the copy can reach no server at all. With
# --access-log, the server's access log (one line per request) must not grow while the offline
# copy renders. Each rendering uses a new empty profile, a fixed window (--size, default
# 1280,1024) and waits until the page has settled (--budget, default 10000 ms of virtual time)
# so that pictures and fonts are in.
#
# Prints one line: name=NAME share=FRACTION differing=N pixels=TOTAL requests=N live=PNG
# offline=PNG diff=PNG. Exit status: 0 done (and the share is at most --max-share when given),
# 1 the share is above --max-share, 2 usage error, 3 a rendering or the comparison failed,
# 4 a request reached the server while the offline copy rendered.
# Needs chromium, imagemagick and python3 (Debian packages); fonts-liberation and
# fonts-dejavu-core give both renderings the same text.
set -euo pipefail

usage() {
  sed -n '7,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,3\}//' >&2
  exit 2
}

out=. name=page size=1280,1024 budget=10000 access_log='' max_share=''
while [[ $# -gt 0 ]]; do
  case "$1" in
    --out) out="${2:?}"; shift 2 ;;
    --name) name="${2:?}"; shift 2 ;;
    --size) size="${2:?}"; shift 2 ;;
    --budget) budget="${2:?}"; shift 2 ;;
    --access-log) access_log="${2:?}"; shift 2 ;;
    --max-share) max_share="${2:?}"; shift 2 ;;
    --) shift; break ;;
    -*) echo "render_compare: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[[ $# -eq 2 ]] || usage
live_url="$1"
offline_file="$2"
[[ "$size" =~ ^[0-9]+,[0-9]+$ ]] || { echo "render_compare: --size W,H" >&2; exit 2; }
[[ "$budget" =~ ^[0-9]+$ ]] || { echo "render_compare: --budget MS" >&2; exit 2; }
[[ -f "$offline_file" ]] || { echo "render_compare: no offline file $offline_file" >&2; exit 3; }
if [[ -n "$access_log" && ! -f "$access_log" ]]; then
  echo "render_compare: no access log $access_log" >&2
  exit 2
fi
mkdir -p "$out"
live_png="$out/$name.live.png"
offline_png="$out/$name.offline.png"
diff_png="$out/$name.diff.png"
rm -f "$live_png" "$offline_png" "$diff_png" "$out/$name.chromium.log"
offline_url="$(python3 -c 'import pathlib, sys; print(pathlib.Path(sys.argv[1]).resolve().as_uri())' \
  "$offline_file")"

# Render URL PNG LOOPBACK_BLOCKED(0|1)
Render() {
  local url="$1" png="$2" blocked="$3" profile status=0
  profile="$(mktemp -d)"
  local flags=(--headless=new --disable-gpu --disable-quic --no-first-run
    --disable-background-networking --disable-component-update --disable-sync
    --user-data-dir="$profile" --window-size="$size" --force-device-scale-factor=1
    --hide-scrollbars --virtual-time-budget="$budget" --proxy-server=127.0.0.1:1
    --screenshot="$png")
  [[ "$(id -u)" -eq 0 ]] && flags+=(--no-sandbox)
  [[ "$blocked" -eq 1 ]] && flags+=(--proxy-bypass-list="<-loopback>")
  timeout 120 chromium "${flags[@]}" "$url" >>"$out/$name.chromium.log" 2>&1 || status=$?
  rm -rf "$profile"
  if [[ $status -ne 0 || ! -s "$png" ]]; then
    echo "render_compare: chromium could not render $url (status $status; see $out/$name.chromium.log)" >&2
    exit 3
  fi
}

LogLines() { if [[ -n "$access_log" ]]; then wc -l <"$access_log"; else echo 0; fi; }

Render "$live_url" "$live_png" 0
before="$(LogLines)"
Render "$offline_url" "$offline_png" 1
requests=$(($(LogLines) - before))

read -r lw lh < <(identify -format '%w %h\n' "$live_png")
read -r ow oh < <(identify -format '%w %h\n' "$offline_png")
if [[ "$lw,$lh" != "$ow,$oh" ]]; then
  echo "render_compare: the pictures differ in size (${lw}x$lh, ${ow}x$oh)" >&2
  exit 3
fi
status=0
ae="$(compare -metric AE -fuzz 3% "$live_png" "$offline_png" "$diff_png" 2>&1)" || status=$?
# compare exits 1 when the pictures differ, 2 on trouble.
if [[ $status -gt 1 || ! "$ae" =~ ^[0-9.e+]+$ ]]; then
  echo "render_compare: compare failed: $ae" >&2
  exit 3
fi
total=$((lw * lh))
read -r differing share < <(awk -v ae="$ae" -v t="$total" 'BEGIN { printf "%d %.6f\n", ae, ae / t }')
echo "name=$name share=$share differing=$differing pixels=$total requests=$requests" \
  "live=$live_png offline=$offline_png diff=$diff_png"

if [[ -n "$access_log" && $requests -ne 0 ]]; then
  echo "render_compare: $requests request(s) reached the server while the offline copy rendered:" >&2
  tail -n "$requests" "$access_log" >&2
  exit 4
fi
if [[ -n "$max_share" ]] && awk -v s="$share" -v m="$max_share" 'BEGIN { exit !(s > m) }'; then
  echo "render_compare: $name: a share of $share differs, more than $max_share" >&2
  exit 1
fi
