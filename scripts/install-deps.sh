#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks, the demo and the
# Debian package of this tree (scripts/package.sh, scripts/test-package.sh) need.
#
# Runs as root (CI) or through sudo. Server packages (nginx, apache2, squid, tinyproxy) are
# installed without starting their system services: the tests run each server themselves on
# 127.0.0.1 with a configuration of their own. When every package is installed already the script does
# nothing, so repeated runs are fast.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config ninja-build    # ninja: the presets build on every core
  libgtest-dev libgmock-dev libbenchmark-dev libffi-dev
  nginx libnginx-mod-http-echo squid tinyproxy nodejs
  apache2 apache2-utils   # a second WebDAV origin (dav_fs, auth_basic, cgid, ssl); htpasswd
  libcurl4-openssl-dev curl wget libssl-dev openssl ca-certificates
  zlib1g-dev              # the gzip and deflate transfer and content codings of replies
  qt6-base-dev xvfb fonts-liberation
  valgrind python3 python3-venv
  mypy                    # the Python package's types, checked on a user's script
  dpkg-dev file man-db    # cpack -G DEB: dpkg-shlibdeps and file; man for the manual pages
  lintian                 # scripts/test-package.sh checks each Debian package with it
  clang libclang-rt-14-dev llvm
  # Offline copies rendered live and from disk in headless Chromium (tests/render), compared
  # with ImageMagick, on a real documentation site (cmake-doc), with fonts that render the same
  # every time; httrack makes the third copy of the fidelity benchmark.
  chromium imagemagick cmake-doc fonts-dejavu-core httrack
)

say() { printf 'install-deps: %s\n' "$*"; }

is_installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" == "install ok installed" ]]
}

missing=()
for p in "${packages[@]}"; do
  # A node from another packaging (e.g. a newer release) serves the tests as well.
  if [[ "$p" == nodejs ]] && command -v node >/dev/null 2>&1; then continue; fi
  is_installed "$p" || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  say "all packages are installed already."
  exit 0
fi

if [[ "$(id -u)" -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  say "need root to install: ${missing[*]}" >&2
  exit 1
fi

say "to install: ${missing[*]}"
say "running apt-get update ..."
"${sudo[@]}" apt-get update -qq

# Only names that this distribution knows go to apt-get; the others are reported at the end.
known=()
unknown=()
for p in "${missing[@]}"; do
  if apt-cache show "$p" >/dev/null 2>&1; then known+=("$p"); else unknown+=("$p"); fi
done

# Keep the package scripts from starting system services while installing.
policy=/usr/sbin/policy-rc.d
added_policy=0
remove_policy() {
  if [[ $added_policy -eq 1 ]]; then "${sudo[@]}" rm -f "$policy"; fi
}
trap remove_policy EXIT
if [[ ! -e "$policy" ]]; then
  printf '#!/bin/sh\n# Added by install-deps.sh while it installs packages.\nexit 101\n' |
    "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  added_policy=1
fi

if [[ ${#known[@]} -gt 0 ]]; then
  say "installing: ${known[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${known[@]}" >/dev/null
fi

if [[ ${#unknown[@]} -gt 0 ]]; then
  say "these packages are not known to apt here: ${unknown[*]}" >&2
  exit 1
fi
say "done."
