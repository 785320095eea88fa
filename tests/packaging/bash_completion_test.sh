#!/usr/bin/env bash
# The bash completion of tarnwick against this build's tarnwick and the component registered in
# a registry of the test's own: each row is a line typed up to the TAB and the words offered.
#   bash_completion_test.sh COMPLETION TARNWICK TARNWICK_REGISTER LIBRARY
set -uo pipefail
if [[ $# -ne 4 ]]; then
  echo "usage: $0 COMPLETION TARNWICK TARNWICK_REGISTER LIBRARY" >&2
  exit 2
fi
completion=$1 tarnwick=$2 register=$3 library=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TARNWICK_REGISTRY=$work/registry.reg
"$register" "$library" >/dev/null || { echo "FAIL registering $library"; exit 1; }
touch "$work/reply.txt"

# shellcheck source=/dev/null
source "$completion"
# The words offered for LINE, sorted, on one line.
offered() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tarnwick
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

T=$tarnwick
# line | words wanted
rows=(
  "$T --s|--set"
  "$T --|-- --fail --help --out --progid --progress --quiet --set --version"
  "$T -|-- --fail --help --out --progid --progress --quiet --set --version -h"
  "$T --pro|--progid --progress"
  "$T --set Recei|ReceiveTimeout="
  "$T --set MakeOff|MakeOffLine="
  "$T --set ShowError|"
  "$T --set Port=8|"
  "$T --set Port=80 --set ConnectT|ConnectTimeout="
  "$T --set Port=8080 GetHttpFileInto|GetHttpFileIntoString GetHttpFileIntoVar"
  "$T --fail --progid Tarnwick.HTTP Delete|DeleteFile"
  "$T --progid Tarnwick.HTTP.1 --set Pro|ProxyDetails="
  "$T --progid Not.Registered.1 Get|"
  "$T --progid Not.Registered.1 --fa|--fail"
  "$T --progid |"
  "$T -- Http|HttpStatus HttpVersion"
  "$T -- --s|"
  "$T GetHeaders 127.0.0.1 / '' '' --g|--get"
  "$T GetHeaders 127.0.0.1 / '' '' --get ContentL|ContentLanguage ContentLength"
  "$T Port --get MakeOff|"
  "$T Port --get Final|FinalUrl"
  "$T --set Port=80 GetHttpFile 127.0.0.1 / x '' '' --get Http|HttpStatus HttpVersion"
  "$T --out $work/rep|$work/reply.txt"
  "$T --out $work/reply.txt Port --get Po|Port"
)
failures=0
for row in "${rows[@]}"; do
  line=${row%|*}
  want=${row##*|}
  got=$(offered "$line")
  if [[ "$got" != "$want" ]]; then
    printf 'FAIL [%s]: offered "%s", wanted "%s"\n' "${line#"$T"}" "$got" "$want"
    failures=$((failures + 1))
  fi
done
echo "$((${#rows[@]} - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
