#!/usr/bin/env bash
# Builds the default preset and runs the operations benchmark: PUT against curl -T,
# GetHttpFileIntoVar (the core's call and the late-bound call through the automation runtime)
# against libcurl into memory and curl -o /dev/null, mirroring against wget -p -k, and what
# listening to the progress costs (a sink advised, the core's hook set) on a download into memory,
# and tarnwick --out FILE GetHttpFileIntoVar against curl -o FILE (speed and peak RSS).
#   bench/run_ops.sh [--only put,intovar,mirror,progress,tool] [--put-sizes MIB,...]
#                    [--var-size MIB] [--images N] [--image-size KIB] [--progress-size MIB]
#                    [--tool-size MIB] [--reps N] [--dir FOLDER] [--verbose]
# Defaults: PUT of 100 MiB and 1 GiB, 100 MiB into memory, a page of 100 images of 16 KiB,
# 256 MiB for the progress and for tarnwick, 5 rounds after a warm-up round, a temporary folder (needs 3 GiB
# free: the source, nginx's temporary copy and the uploaded file). BUILD_DIR overrides the preset's build folder.
# Needs nginx, curl and wget: scripts/install-deps.sh installs them.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_and_run.sh"
BuildAndRun ops_bench "$@"
