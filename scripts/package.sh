#!/usr/bin/env bash
# Builds the Debian package: a Release build configured for the prefix /usr (so that the
# libraries go into Debian's multiarch folder, /usr/lib/<triplet>), without the tests and the
# benchmarks, then cpack -G DEB. The path of the .deb is the last line printed.
#   scripts/package.sh [BUILD_DIR]        (default build/package)
# TARNWICK_JOBS sets the build's parallel jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build/package}
jobs=${TARNWICK_JOBS:-$(nproc)}

say() { printf 'package: %s\n' "$*" >&2; }

mkdir -p "$dir"
say "configuring a Release build for /usr in $dir"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF >"$dir/configure.log" 2>&1 ||
  { cat "$dir/configure.log" >&2; exit 1; }
say "building with $jobs jobs (log: $dir/build.log)"
cmake --build "$dir" -j"$jobs" >"$dir/build.log" 2>&1 || { tail -n 60 "$dir/build.log" >&2; exit 1; }
if grep -q -E '(warning|Warning):' "$dir/build.log"; then
  say "the build printed warnings:"
  grep -E '(warning|Warning):' "$dir/build.log" >&2
fi

say "running cpack -G DEB (log: $dir/cpack.log)"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB) >"$dir/cpack.log" 2>&1 || { cat "$dir/cpack.log" >&2; exit 1; }
debs=("$dir"/*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  say "expected one .deb in $dir, found: ${debs[*]}"
  exit 1
fi
deb=$(cd "$(dirname "${debs[0]}")" && pwd)/$(basename "${debs[0]}")
say "built $deb"
echo "$deb"
