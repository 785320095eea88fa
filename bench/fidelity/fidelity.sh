#!/usr/bin/env bash
# The fidelity table: for each page, the share of the pixels that differ between the live page
# and its offline copy in headless Chromium, for the copy made by the component
# (tarnwick --set MakeOffLine=1 GetHttpFile), by wget -p -k and by httrack, all from the same
# nginx in the same run; "files" is the served files themselves opened from disk, what a
# perfect copy scores. Run through bench/run_fidelity.sh, which builds and installs first.
#
#   fidelity.sh --build DIR [--shots DIR] [--pages NAME,...] [--copies NAME,...] [--size W,H]
#               [--keep]
#
# --build   the build tree holding tools/tarnwick, tools/tarnwick-register and
#           component/automation/libTarnwickHTTP.so
# --shots   where the pictures go (default: a new folder under ${TMPDIR:-/tmp}, kept):
#           PAGE/COPY.live.png, PAGE/COPY.offline.png, PAGE/COPY.diff.png
# --pages   the pages of tests/render/site, one per construct a complete copy needs (own-import,
#           own-font, own-srcset, own-query, own-inline, own-dir, own-frames) and own-page (all
#           of them on one page); cmake-index, cmake-command, cmake-dir (cmake-doc's HTML:
#           sheets three @imports deep with url() pictures; the last a directory index).
#           tests/render/pages.sh describes each; the default is all
# --copies  files, tarnwick, wget, httrack (default all)
# --keep    keep the working folder (the copies, nginx's access log) and print its name
#
# The component's copy uses a registry of its own (TARNWICK_REGISTRY in a private folder); no
# request may reach nginx while an offline copy renders (render_compare.sh --access-log), and
# a copy that made one fails the run. Below the table, a note for each copy whose maker
# failed, or asked the server for addresses it does not have (a reference resolved wrongly).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$root/tests/render/pages.sh"
render="$root/tests/render/render_compare.sh"

build='' shots='' keep=0 size=1024,1400
pages_wanted=own-import,own-font,own-srcset,own-query,own-inline,own-dir,own-frames,own-page
pages_wanted+=,cmake-index,cmake-command,cmake-dir
copies_wanted=files,tarnwick,wget,httrack
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build="${2:?}"; shift 2 ;;
    --shots) shots="${2:?}"; shift 2 ;;
    --pages) pages_wanted="${2:?}"; shift 2 ;;
    --copies) copies_wanted="${2:?}"; shift 2 ;;
    --size) size="${2:?}"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) sed -n '8,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,3\}//' >&2; exit 2 ;;
  esac
done
[[ -n "$build" ]] || { echo "fidelity: --build DIR is needed" >&2; exit 2; }
build="$(cd "$build" && pwd)"
library="$build/component/automation/libTarnwickHTTP.so"
export RENDER_TARNWICK="$build/tools/tarnwick"

IFS=, read -r -a pages <<<"$pages_wanted"
IFS=, read -r -a copies <<<"$copies_wanted"
for p in "${pages[@]}"; do
  [[ -n "${RENDER_PAGES[$p]:-}" ]] || { echo "fidelity: no page $p" >&2; exit 2; }
done
for c in "${copies[@]}"; do
  case "$c" in files | tarnwick | wget | httrack) ;; *) echo "fidelity: no copy $c" >&2; exit 2 ;; esac
done

work="$(mktemp -d)"
[[ -n "$shots" ]] || shots="$(mktemp -d "${TMPDIR:-/tmp}/fidelity-shots.XXXXXX")"
mkdir -p "$shots"
shots="$(cd "$shots" && pwd)"
# shellcheck disable=SC2317  # run by the EXIT trap
Cleanup() {
  RenderNginxStop "$work/nginx"
  if [[ $keep -eq 1 ]]; then echo "fidelity: working folder kept: $work"; else rm -rf "$work"; fi
}
trap Cleanup EXIT

# The component, registered in a registry of this run alone.
RenderRegister "$work" "$build/tools/tarnwick-register" "$library"
RenderServe "$work"
port="$RENDER_PORT"

declare -A share notes
failed=0
for p in "${pages[@]}"; do
  if [[ "$p" == cmake-* && ! -d "$RENDER_CMAKE_DOC" ]]; then
    echo "fidelity: $RENDER_CMAKE_DOC is missing (Debian package cmake-doc); $p left out" >&2
    continue
  fi
  for c in "${copies[@]}"; do
    note_file="$work/note"
    : >"$note_file"
    logged="$(wc -l <"$RENDER_ACCESS_LOG")"
    # A maker that failed leaves its note; its copy is rendered all the same.
    file="$(RenderCopy "$c" "$p" "$work/copies/$p/$c" 2>"$note_file")" || true
    # What the copy asked for and the server did not have (a reference resolved wrongly).
    RenderFailedRequests "$logged" >>"$note_file"
    if [[ ! -f "$file" ]]; then
      share[$p,$c]="no page"
      notes[$p,$c]="$(cat "$note_file") no page at $file"
      continue
    fi
    line=""
    status=0
    line="$("$render" --out "$shots/$p" --name "$c" --size "$size" \
      --access-log "$RENDER_ACCESS_LOG" "$RENDER_BASE${RENDER_PAGES[$p]}" "$file" 2>>"$note_file")" ||
      status=$?
    if [[ $status -eq 0 ]]; then
      s="$(sed -n 's/.* share=\([0-9.]*\) .*/\1/p' <<<"$line")"
      share[$p,$c]="$(awk -v s="$s" 'BEGIN { printf "%.2f%%", 100 * s }')"
    elif [[ $status -eq 4 ]]; then
      share[$p,$c]="REQUESTS"
      failed=1
    else
      share[$p,$c]="error $status"
    fi
    [[ -s "$note_file" ]] && notes[$p,$c]="$(tr '\n' ' ' <"$note_file")"
  done
done

echo
echo "Offline fidelity: share of differing pixels, live page against offline copy"
echo "(headless Chromium ${size/,/x}, compare -metric AE -fuzz 3%; nginx on 127.0.0.1:$port)"
printf '%-14s' page
declare -A title=([files]="files" [tarnwick]="tarnwick" [wget]="wget -p -k" [httrack]="httrack")
for c in "${copies[@]}"; do printf ' %12s' "${title[$c]}"; done
echo
for p in "${pages[@]}"; do
  [[ -n "${share[$p,${copies[0]}]:-}" ]] || continue
  printf '%-14s' "$p"
  for c in "${copies[@]}"; do printf ' %12s' "${share[$p,$c]}"; done
  echo
done
echo
for p in "${pages[@]}"; do
  for c in "${copies[@]}"; do
    [[ -n "${notes[$p,$c]:-}" ]] && echo "note $p/$c: ${notes[$p,$c]}"
  done
done
echo "pictures: $shots/PAGE/COPY.{live,offline,diff}.png"
exit $failed
