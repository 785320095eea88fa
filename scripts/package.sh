#!/usr/bin/env bash
# Builds the Debian packages: a Release build configured for the prefix /usr (so that the
# libraries go into Debian's multiarch folder, /usr/lib/<triplet>), without the tests and the
# benchmarks, with the compiler and linker flags of dpkg-buildflags (hardening: fortify, stack
# protector, relro, bindnow) and without any RUNPATH, then cpack -G DEB, one package per install
# component (packaging/CMakeLists.txt). Each package built is printed, one full path a line, on
# standard output (the progress goes to standard error).
#   scripts/package.sh [BUILD_DIR]        (default build/package)
# TARNWICK_JOBS sets the build's parallel jobs (default: the number of processors);
# TARNWICK_DEB_REVISION the packages' Debian revision (default: packaging/CMakeLists.txt's).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/package}
jobs=${TARNWICK_JOBS:-$(nproc)}
if [[ -n ${TARNWICK_DEB_REVISION:-} ]]; then
  revision=(-DTARNWICK_DEB_REVISION="$TARNWICK_DEB_REVISION")
else
  revision=(-UTARNWICK_DEB_REVISION)
fi

say() { printf 'package: %s\n' "$*" >&2; }

# Debian's flags for a package build, with every hardening feature; CPPFLAGS (fortify) go with
# the compiler flags, as CMake reads none of its own.
export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags="$(dpkg-buildflags --get CFLAGS) $cppflags"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags=$(dpkg-buildflags --get LDFLAGS)

mkdir -p "$dir"
say "configuring a Release build for /usr in $dir"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF "${revision[@]}" \
  -DCMAKE_SKIP_INSTALL_RPATH=ON \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >"$dir/configure.log" 2>&1 ||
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
shopt -s nullglob
debs=("$dir"/*.deb)
if [[ ${#debs[@]} -eq 0 ]]; then
  say "cpack built no .deb in $dir"
  exit 1
fi
for deb in "${debs[@]}"; do
  deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
  say "built $deb"
  echo "$deb"
done
