#!/usr/bin/env bash
# Runs the real-peer tests (ctest -L peers) of a built preset again with "localhost" naming ::1
# as well as 127.0.0.1, as a stock Debian 12 /etc/hosts has it, in both orders:
#
#   scripts/test-peers-hosts.sh [PRESET] [--system-hosts]
#
# First squid reads a hosts file of this script's own (TARNWICK_PEER_HOSTS_FILE, squid's
# hosts_file), which changes nothing outside the run. With --system-hosts (CI; needs root) the
# suite then runs twice more with /etc/hosts itself changed, for every program that resolves
# the name: once with Debian's line "::1 localhost ip6-localhost ip6-loopback" after the
# existing lines, once with "::1 localhost" before them. /etc/hosts is written in place (it
# may be a bind mount) and restored on every way out of the script, signals included; other
# programs on the machine see the changed file only while those two runs last.
# The preset (default: default) must be built already, as scripts/test.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
system_hosts=0
for arg in "$@"; do
  case "$arg" in
    --system-hosts) system_hosts=1 ;;
    -*)
      echo "usage: $0 [PRESET] [--system-hosts]" >&2
      exit 2
      ;;
    *) preset=$arg ;;
  esac
done

jobs=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-hosts-XXXXXX")
backup=""
restore_hosts() {
  if [[ -n "$backup" ]]; then
    cat "$backup" > /etc/hosts
    backup=""
  fi
}
cleanup() {
  restore_hosts
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

run_peers() {
  echo "== peers ($preset): $1"
  ctest --preset "$preset" -L peers -j"$jobs"
}

# Squid connects to the last address its hosts file gives a name, so Debian's order (::1 after
# 127.0.0.1) is the one that fails when an origin listens on 127.0.0.1 only.
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' > "$work/debian"
printf '::1\tlocalhost\n127.0.0.1\tlocalhost\n' > "$work/v6-first"
for layout in debian v6-first; do
  TARNWICK_PEER_HOSTS_FILE="$work/$layout" run_peers "squid's hosts file: $layout"
done

if [[ $system_hosts -eq 1 ]]; then
  if [[ ! -w /etc/hosts ]]; then
    echo "test-peers-hosts: /etc/hosts is not writable here (run as root)" >&2
    exit 1
  fi
  unset TARNWICK_PEER_HOSTS_FILE
  cp /etc/hosts "$work/hosts.saved"
  backup="$work/hosts.saved"

  { cat "$backup"; printf '::1\tlocalhost ip6-localhost ip6-loopback\n'; } > /etc/hosts
  run_peers "/etc/hosts with ::1 localhost after the existing lines"
  { printf '::1\tlocalhost\n'; cat "$backup"; } > /etc/hosts
  run_peers "/etc/hosts with ::1 localhost first"
  restore_hosts
  echo "== /etc/hosts restored"
fi
