#!/usr/bin/env bash
# The main job: sets up everything, builds, registers the component in a registry of the demo's
# own, serves the demo site of demo/site on 127.0.0.1 with nginx (pages, frames and images to
# mirror, a WebDAV folder for PutFile and Delete, an echo for Post) and opens the Dorvilta
# sample, printing what to type into its boxes. Without a display it says how to run it under
# Xvfb and shows the same download done by the command-line host instead.
#
#   scripts/demo.sh           as above
#   scripts/demo.sh --serve   serves the demo site until Ctrl-C, for the README's shell examples
#
# Environment: TARNWICK_DEMO_PORT (default 8080) is the port nginx listens on;
# TARNWICK_DEMO_BUILD names an existing build folder whose tools to use, skipping the package
# install and the build. Everything the demo makes (its registry, the site copy, nginx's files,
# the downloads) lives in one folder under ${TMPDIR:-/tmp}, removed when the script ends; the
# user's own registry is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/nginx.sh
source scripts/lib/nginx.sh

serve_only=0
case "${1:-}" in
  "") ;;
  --serve) serve_only=1 ;;
  *)
    echo "usage: $0 [--serve]" >&2
    exit 2
    ;;
esac
port=${TARNWICK_DEMO_PORT:-8080}

build=${TARNWICK_DEMO_BUILD:-}
if [[ -z "$build" ]]; then
  build="$root/build/default"
  bash scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j"$(nproc)" --target TarnwickHTTP tarnwick-register tarnwick dorvilta
fi

register="$build/tools/tarnwick-register"
host="$build/tools/tarnwick"
library="$build/component/automation/libTarnwickHTTP.so"
dorvilta="$build/sample/dorvilta"
for file in "$register" "$host" "$library"; do
  if [[ ! -f "$file" ]]; then
    echo "demo: $file is missing: build the targets TarnwickHTTP tarnwick-register tarnwick" >&2
    exit 1
  fi
done
[[ -x "$dorvilta" ]] || dorvilta=""

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "demo: port $port of 127.0.0.1 is taken; choose another with TARNWICK_DEMO_PORT=PORT" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-demo-XXXXXX")
nginx_pid=""
cleanup() {
  if [[ -n "$nginx_pid" ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

export TARNWICK_REGISTRY="$work/registry.reg"
echo "== registering $library in $TARNWICK_REGISTRY"
"$register" "$library"

bash scripts/demo-site.sh "$work" "$port" &
nginx_pid=$!
if ! NginxAwait "$nginx_pid" "$port"; then
  NginxFailure demo "$work/nginx" "$port"
  exit 1
fi

if [[ $serve_only -eq 1 ]]; then
  cat <<TEXT

The demo site is served by nginx on 127.0.0.1:$port until Ctrl-C. In another terminal, these
lines put this build's tarnwick on PATH and use the demo's registry, for the README's examples:
  export PATH="$(dirname "$host"):\$PATH" TARNWICK_REGISTRY="$TARNWICK_REGISTRY"
TEXT
  wait "$nginx_pid" || true
  exit 0
fi

out="$work/out"
mkdir -p "$out"
printf 'A file to upload with PutFile.\r\n' > "$work/upload.txt"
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
Everything under $work goes when the script ends.
TEXT

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -n "$dorvilta" ]]; then
  echo "== opening Dorvilta"
  "$dorvilta" || true
else
  if [[ -z "$dorvilta" ]]; then
    echo
    echo "Dorvilta was not built (Qt 6 missing?), so its window cannot open."
  else
    cat <<TEXT

There is no display (DISPLAY is not set), so Dorvilta cannot open its window here. To see it
without a desktop, run this script under Xvfb and look at it with a VNC viewer or a screenshot:
  xvfb-run -a bash scripts/demo.sh
TEXT
  fi
  echo "Meanwhile the command-line host does what GetFile with \"Yes\" does:"
  set -x
  "$host" --set "ProxyDetails=127.0.0.1:$port" --set MakeOffLine=1 \
    GetHttpFile 127.0.0.1 /index.htm "$out/index.htm" "" ""
  { set +x; } 2>/dev/null
  echo "Saved into $out:"
  (cd "$out" && find . -type f | sort)
fi
