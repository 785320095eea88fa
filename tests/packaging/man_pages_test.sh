#!/usr/bin/env bash
# The manual pages against the programs: every option that a program's --help names has its own
# entry in the page's OPTIONS section, and each page renders without a warning from man.
#   man_pages_test.sh MAN_DIR TARNWICK TARNWICK_REGISTER
# MAN_DIR holds the pages as configured into the build tree (tarnwick.1, tarnwick-register.1).
set -uo pipefail
if [[ $# -ne 3 ]]; then
  echo "usage: $0 MAN_DIR TARNWICK TARNWICK_REGISTER" >&2
  exit 2
fi
man_dir=$1 tarnwick=$2 register=$3
failures=0
cases=0

# The options a help text names: words beginning with "-" at the start of an "Options:" line or
# inside the usage's brackets.
options_of() {
  grep -o -E '(^  |\[|, )-{1,2}[a-z][a-z-]*' | sed -E 's/^(  |\[|, )//' | sort -u
}
# The OPTIONS section of a page as man shows it.
options_section() {
  MANWIDTH=200 man -l "$1" 2>/dev/null | sed -n '/^OPTIONS/,/^[A-Z]/p'
}

# tarnwick --help prints its usage and options on stdout also when no class is registered (and
# says on stderr why no members follow): both are read.
check_page() {
  local program=$1 page=$2 help=$3 option text
  cases=$((cases + 1))
  text=$(options_section "$page")
  for option in $(options_of <<<"$help"); do
    # An entry's tag: "       --out FILE", "       -h, --help", "       --fail Exit ...".
    if ! grep -q -E -- "^ {7}([^ ]+, )*$option([ ,]|$)" <<<"$text"; then
      printf 'FAIL %s: option %s is not described in %s\n' "$program" "$option" "$page"
      failures=$((failures + 1))
      return
    fi
  done
  cases=$((cases + 1))
  local warnings
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [[ -n $warnings ]]; then
    printf 'FAIL %s: man warns: %s\n' "$page" "$warnings"
    failures=$((failures + 1))
  fi
}
# A registry of its own, in a private folder (a file right in /tmp would not be trusted).
registry_dir=$(mktemp -d)
trap 'rm -rf "$registry_dir"' EXIT
export TARNWICK_REGISTRY=$registry_dir/registry.reg
check_page tarnwick "$man_dir/tarnwick.1" "$("$tarnwick" --help 2>&1)"
check_page tarnwick-register "$man_dir/tarnwick-register.1" "$("$register" --help 2>&1)"
if [[ -f $man_dir/dorvilta.1 ]]; then
  cases=$((cases + 1))
  warnings=$(MANWIDTH=80 man --warnings -l "$man_dir/dorvilta.1" 2>&1 >/dev/null)
  [[ -z $warnings ]] || { printf 'FAIL dorvilta.1: man warns: %s\n' "$warnings"; failures=$((failures + 1)); }
fi
echo "$((cases - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
