#!/usr/bin/env bash
# One rendering check: serves tests/render/site and cmake-doc's HTML with nginx on 127.0.0.1,
# makes an offline copy of PAGE, renders the live page and the copy in headless Chromium (the
# copy with no network at all) and holds the copy to at most --max-share of differing pixels
# and to no request reaching nginx while it renders (tests/render/render_compare.sh).
#
#   render_check.sh [--copy COPY] [--expect close|far] [--max-share FRACTION] [--out DIR]
#                   [--size W,H] [--tarnwick TOOL --register TOOL --library LIBRARY] PAGE
#
# PAGE      own-page, own-dir, own-frames, cmake-index, cmake-command, cmake-dir (pages.sh)
# --copy    who makes the copy (pages.sh RenderCopy): tarnwick (the default, or RENDER_COPY),
#           files, files-without:FILE, wget, httrack, server
# --expect  close (the default): the copy must differ in at most --max-share (default 0.01)
#           of its pixels; far: it must differ in more, with no request reaching nginx either
#           (a copy that needs the network shows that the offline rendering has none)
# --out     where the pictures stay (PAGE.COPY.live.png, .offline.png, .diff.png); default a
#           folder of the run, removed afterwards
# --tarnwick, --register, --library: the tools tarnwick and tarnwick-register and the component
#           library, needed by the copy "tarnwick" (registered in a registry of the run's own)
#
# A maker of the copy that fails (tarnwick's exit status or Result not 0) fails the check,
# after the comparison has been printed.
# Exit status: 0 as expected, 1 not as expected, 2 usage error, 77 skipped (no chromium or
# ImageMagick, or cmake-doc for its pages).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=tests/render/pages.sh
source "$here/pages.sh"

copy="${RENDER_COPY:-tarnwick}" expect=close max_share=0.01 out='' size=1024,1400
tarnwick='' register='' library=''
while [[ $# -gt 0 ]]; do
  case "$1" in
    --copy) copy="${2:?}"; shift 2 ;;
    --expect) expect="${2:?}"; shift 2 ;;
    --max-share) max_share="${2:?}"; shift 2 ;;
    --out) out="${2:?}"; shift 2 ;;
    --size) size="${2:?}"; shift 2 ;;
    --tarnwick) tarnwick="${2:?}"; shift 2 ;;
    --register) register="${2:?}"; shift 2 ;;
    --library) library="${2:?}"; shift 2 ;;
    -*) echo "render_check: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[[ $# -eq 1 ]] || { sed -n '6,7p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,3\}//' >&2; exit 2; }
page="$1"
[[ -n "${RENDER_PAGES[$page]:-}" ]] || { echo "render_check: no page $page" >&2; exit 2; }
case "$expect" in close | far) ;; *) echo "render_check: --expect close|far" >&2; exit 2 ;; esac
case "$copy" in
  files | files-without:* | wget | httrack | server) ;;
  tarnwick)
    [[ -x "$tarnwick" && -x "$register" && -f "$library" ]] || {
      echo "render_check: the copy tarnwick needs --tarnwick, --register and --library" >&2
      exit 2
    }
    ;;
  *) echo "render_check: no copy $copy" >&2; exit 2 ;;
esac

for tool in chromium convert compare identify; do
  command -v "$tool" >/dev/null || {
    echo "render_check: SKIPPED: no $tool (Debian packages chromium, imagemagick)"
    exit 77
  }
done
if [[ "$page" == cmake-* && ! -d "$RENDER_CMAKE_DOC" ]]; then
  echo "render_check: SKIPPED: no $RENDER_CMAKE_DOC (Debian package cmake-doc)"
  exit 77
fi
if [[ "$copy" == wget || "$copy" == httrack ]] && ! command -v "$copy" >/dev/null; then
  echo "render_check: SKIPPED: no $copy"
  exit 77
fi

work="$(mktemp -d)"
# shellcheck disable=SC2317  # run by the EXIT trap
Cleanup() {
  RenderNginxStop
  rm -rf "$work"
}
trap Cleanup EXIT
[[ -n "$out" ]] || out="$work/shots"

if [[ "$copy" == tarnwick ]]; then
  RenderRegister "$work" "$register" "$library"
  export RENDER_TARNWICK="$tarnwick"
fi
RenderServe "$work"

logged="$(wc -l <"$RENDER_ACCESS_LOG")"
copy_status=0
file="$(RenderCopy "$copy" "$page" "$work/copy")" || copy_status=$?
[[ $copy_status -le 1 ]] || exit 1
# What the copy asked for and the server could not answer, to tell why a copy falls short.
RenderFailedRequests "$logged" >&2
if [[ ! -f "$file" ]]; then
  echo "render_check: $page: the copy $copy made no page $file" >&2
  exit 1
fi

status=0
"$here/render_compare.sh" --out "$out" --name "$page.${copy//[^A-Za-z0-9._-]/-}" --size "$size" \
  --access-log "$RENDER_ACCESS_LOG" --max-share "$max_share" \
  "$RENDER_BASE${RENDER_PAGES[$page]}" "$file" || status=$?
if [[ $copy_status -ne 0 ]]; then
  echo "render_check: $page: the maker of the copy $copy failed (above)" >&2
  exit 1
fi
case "$expect,$status" in
  close,0 | far,1)
    echo "render_check: $page ($copy): as expected ($expect)"
    ;;
  far,0)
    echo "render_check: $page ($copy): differs in at most $max_share of its pixels, more was expected" >&2
    exit 1
    ;;
  *)
    echo "render_check: $page ($copy): render_compare.sh ended with status $status" >&2
    exit 1
    ;;
esac
