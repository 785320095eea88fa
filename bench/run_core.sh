#!/usr/bin/env bash
# Builds the default preset and runs the client-core benchmark: 100 sequential 1 KiB downloads
# on one object over a 20 ms round trip (the delay relay in front of nginx) against one curl
# process and one wget process, 1000 of them on loopback for the CPU they cost against curl's,
# and a mirror of a page with 200 images of 10 KiB over the relay against wget -p -k and the
# bound that 6 kept-alive connections allow, with the TCP connections each client opened.
#   bench/run_core.sh [--only relay,seq,cpu,mirror] [--requests N] [--cpu-requests N]
#                     [--images N] [--image-size KIB] [--delay MS] [--connections N]
#                     [--reps N] [--dir FOLDER] [--verbose]
# Defaults: 5 rounds after a warm-up round, 10 ms each way, a temporary folder. BUILD_DIR
# overrides the preset's build folder. Needs nginx, curl and wget: scripts/install-deps.sh
# installs them.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_and_run.sh"
BuildAndRun core_bench "$@"
