#!/usr/bin/env bash
# Builds the component and tarnwick with the default preset, installs the Debian packages the
# fidelity benchmark needs (when missing; needs root), and runs bench/fidelity/fidelity.sh:
# the share of differing pixels between each live page and its offline copy made by the
# component, wget -p -k and httrack, in headless Chromium.
#   bench/run_fidelity.sh [--shots DIR] [--pages NAME,...] [--copies NAME,...] [--size W,H] [--keep]
# BUILD_DIR overrides the preset's build folder. See bench/fidelity/fidelity.sh for the options.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build/default}"

packages=(chromium imagemagick httrack wget nginx cmake-doc fonts-liberation fonts-dejavu-core python3)
missing=()
for p in "${packages[@]}"; do
  [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" == "install ok installed" ]] ||
    missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=()
  [[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
  echo "run_fidelity: installing ${missing[*]}" >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y \
    -q --no-install-recommends "${missing[@]}" >/dev/null
fi

cd "$root"
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target tarnwick tarnwick-register TarnwickHTTP -j8 >/dev/null
exec bash "$root/bench/fidelity/fidelity.sh" --build "$build" "$@"
