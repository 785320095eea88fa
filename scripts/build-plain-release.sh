#!/usr/bin/env bash
# Builds the tree the way a user's plain configure does, without presets:
#   cmake -S . -B build/plain-release -DCMAKE_BUILD_TYPE=Release && cmake --build build/plain-release
# plus -DTARNWICK_WERROR=ON, so that a warning only GCC's Release optimisation (-O3) finds fails
# CI instead of reaching users as noise. It only builds; the presets' builds run the tests.
#   scripts/build-plain-release.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/plain-release}
echo "== build: plain Release without presets ($dir)"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON >/dev/null
cmake --build "$dir" -j"$(nproc)"
