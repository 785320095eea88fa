#!/usr/bin/env bash
# Builds the default preset and runs the FetchToFile benchmark against curl and libcurl.
#   bench/run.sh [--sizes MIB,MIB,...] [--reps N] [--dir FOLDER] [--clients NAME,...]
#                [--sink file|null|both] [--verbose]
# Defaults: 1 MiB, 100 MiB and 1 GiB files, 5 rounds after a warm-up round, both sinks, a
# temporary folder (needs 2 GiB free). BUILD_DIR overrides the preset's build folder.
# Needs nginx and curl: scripts/install-deps.sh installs them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build/default}"
cd "$root"
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target fetch_bench -j"$(nproc)" >/dev/null
exec "$build/bench/fetch_bench" "$@"
