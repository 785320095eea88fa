#!/usr/bin/env bash
# Builds the default preset and runs the page download benchmark against curl and libcurl.
#   bench/run.sh [--sizes MIB,MIB,...] [--reps N] [--dir FOLDER] [--clients NAME,...]
#                [--sink file|null|both] [--tls] [--verbose]
# Defaults: 1 MiB, 100 MiB and 1 GiB files, 5 rounds after a warm-up round, both sinks, a
# temporary folder (needs 2 GiB free). BUILD_DIR overrides the preset's build folder.
# --tls: the same downloads over TLS, from nginx with a test authority and a server
# certificate made at start (bench/run.sh --tls --sizes 256 --reps 3, for example).
# Needs nginx and curl: scripts/install-deps.sh installs them.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_and_run.sh"
BuildAndRun fetch_bench "$@"
