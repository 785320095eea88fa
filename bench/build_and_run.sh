# shellcheck shell=bash
# Sourced by bench/run.sh, bench/run_ops.sh and bench/run_core.sh (not run by itself).
# BuildAndRun TARGET ARGS...: builds TARGET with the default preset, in BUILD_DIR when set,
# and replaces the shell with it, passing ARGS.
BuildAndRun() {
  local target="$1"
  shift
  local root build
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  build="${BUILD_DIR:-$root/build/default}"
  cd "$root" || return
  cmake --preset default -B "$build" >/dev/null
  cmake --build "$build" --target "$target" -j"$(nproc)" >/dev/null
  exec "$build/bench/$target" "$@"
}
