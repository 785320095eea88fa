#!/usr/bin/env bash
# Makes docs/dorvilta.png, the README's picture of Dorvilta during a download:
#
#   scripts/screenshot.sh [OUTPUT.png]
#
# Builds what it needs in build/default when it is missing (the component, tarnwick-register and
# the test-tree program dorvilta_screenshot, which draws the real window; Qt 6 Widgets and Test
# and the tests' build are needed), registers the component in a registry of its own, serves a
# 2 MiB file with nginx on 127.0.0.1 at 200 KiB/s and runs dorvilta_screenshot on Qt's offscreen
# platform: it types the address into the window, clicks GetFile, answers No and, with the
# progress bar a third of the way, grabs the window into OUTPUT.png (docs/dorvilta.png by
# default), then clicks Cancel and waits for the call to end. No display is needed.
#
# Environment: TARNWICK_SCREENSHOT_BUILD names another build folder to use as it is (nothing is
# built then); TARNWICK_SCREENSHOT_PORT the port for nginx (default 8091). Everything the script
# makes besides the picture (registry, nginx's files, the download) lives in one folder under
# ${TMPDIR:-/tmp}, removed when it ends, nginx included; the user's registry is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/nginx.sh
source scripts/lib/nginx.sh
output=${1:-$root/docs/dorvilta.png}
[[ "$output" = /* ]] || output="$(pwd)/$output"
port=${TARNWICK_SCREENSHOT_PORT:-8091}

build=${TARNWICK_SCREENSHOT_BUILD:-}
if [[ -z "$build" ]]; then
  build="$root/build/default"
  [[ -f "$build/CMakeCache.txt" ]] || cmake --preset default >/dev/null
  cmake --build "$build" -j4 --target TarnwickHTTP tarnwick-register dorvilta_screenshot
fi
register="$build/tools/tarnwick-register"
library="$build/component/automation/libTarnwickHTTP.so"
program="$build/tests/sample/dorvilta_screenshot"
for file in "$register" "$library" "$program"; do
  if [[ ! -f "$file" ]]; then
    echo "screenshot: $file is missing (a build with Qt 6 Widgets and Test and the tests)" >&2
    exit 1
  fi
done
if ! command -v nginx >/dev/null; then
  echo "screenshot: nginx is not installed (bash scripts/install-deps.sh)" >&2
  exit 1
fi
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "screenshot: port $port of 127.0.0.1 is taken; choose another with TARNWICK_SCREENSHOT_PORT" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-screenshot-XXXXXX")
cleanup() {
  NginxStop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export TARNWICK_REGISTRY="$work/registry.reg"
"$register" "$library" >/dev/null

mkdir -p "$work/site" "$work/nginx" "$work/downloads"
head -c $((2 * 1024 * 1024)) /dev/zero | tr '\0' 'x' > "$work/site/tarnwick-sources.tar"
NginxConfig "$work/nginx" "$port" "$work/site" --server "    location / { limit_rate 200k; }"
if ! NginxStart "$work/nginx" "$port"; then
  NginxFailure screenshot "$work/nginx" "$port"
  exit 1
fi

mkdir -p "$(dirname "$output")"
QT_QPA_PLATFORM=offscreen "$program" "127.0.0.1:$port" /tarnwick-sources.tar \
  "$work/downloads/tarnwick-sources.tar" "$output"
