#!/usr/bin/env bash
# Sets up everything (Debian packages), builds and runs every test.
#   scripts/test.sh            the default build
#   scripts/test.sh asan       the AddressSanitizer + UndefinedBehaviorSanitizer build
#   scripts/test.sh default asan   both, one after the other
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[[ ${#presets[@]} -gt 0 ]] || presets=(default)

bash scripts/install-deps.sh

jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "== test: $preset"
  ctest --preset "$preset" -j"$jobs"
done
