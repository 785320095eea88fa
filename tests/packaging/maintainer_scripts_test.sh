#!/usr/bin/env bash
# The Debian package's maintainer scripts, as configured into the build tree, run against a
# stand-in for tarnwick-register that records its arguments and answers as told, and a registry
# folder of the test's own:
#   maintainer_scripts_test.sh SCRIPT_DIR COMPONENT REGISTER REGISTRY_DIR
# SCRIPT_DIR holds postinst, prerm and postrm; COMPONENT, REGISTER and REGISTRY_DIR are the paths
# they were configured with (the library, the tool, /var/lib/tarnwick), which the copies run here
# have replaced by the stand-in's and the temporary folder's.
set -uo pipefail
if [[ $# -ne 4 ]]; then
  echo "usage: $0 SCRIPT_DIR COMPONENT REGISTER REGISTRY_DIR" >&2
  exit 2
fi
scripts=$1 component=$2 register=$3 registry_dir=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
cases=0
fail() { printf 'FAIL %s: %s\n' "$case_name" "$*"; failures=$((failures + 1)); }

# The stand-in: --help says whether it knows --system (HAS_SYSTEM), a registration exits with
# STATUS; every call is appended to calls, with whether TARNWICK_REGISTRY and
# TARNWICK_SYSTEM_REGISTRY were set.
cat >"$work/register" <<'STANDIN'
#!/bin/sh
if [ "$1" = --help ]; then
  if [ "$HAS_SYSTEM" = 1 ]; then echo "usage: tarnwick-register [--system] [-u] LIBRARY"
  else echo "usage: tarnwick-register [-u] LIBRARY"; fi
  exit 0
fi
echo "$* registry=${TARNWICK_REGISTRY-unset} system=${TARNWICK_SYSTEM_REGISTRY-unset}" >>"$CALLS"
[ "$STATUS" = 0 ] || echo "tarnwick-register: stand-in failure" >&2
exit "$STATUS"
STANDIN
chmod 755 "$work/register"

# The scripts with the stand-in and the temporary registry folder in place of the real paths;
# the configured paths must be there to be replaced.
for script in postinst prerm postrm; do
  grep -q -F "$register" "$scripts/$script" || [[ $script == postrm ]] ||
    { echo "FAIL $script does not name $register"; exit 1; }
  grep -q -F "$component" "$scripts/$script" || [[ $script == postrm ]] ||
    { echo "FAIL $script does not name $component"; exit 1; }
  sed -e "s|$register|$work/register|g" -e "s|$registry_dir|$work/registry|g" \
    "$scripts/$script" >"$work/$script"
  chmod 755 "$work/$script"
done
grep -q -F "$work/registry" "$work/postrm" || { echo "FAIL postrm does not name $registry_dir"; exit 1; }

# One row: name | script and argument | HAS_SYSTEM | STATUS | exit status wanted |
#          the calls wanted ("" for none) | text wanted on stderr ("" for any)
rows=(
  "configure registers|postinst configure|1|0|0|--system $component registry=unset system=unset|"
  "configure failing leaves it unconfigured|postinst configure|1|1|1|--system $component registry=unset system=unset|dpkg --configure"
  "configure without --system says so|postinst configure|0|0|0||not registered for all users"
  "abort-remove registers again|postinst abort-remove|1|0|0|--system $component registry=unset system=unset|"
  "abort-upgrade registers again|postinst abort-upgrade|1|0|0|--system $component registry=unset system=unset|"
  "triggered does nothing|postinst triggered|1|0|0||"
  "remove unregisters|prerm remove|1|0|0|--system -u $component registry=unset system=unset|"
  "upgrade keeps the registration|prerm upgrade|1|0|0||"
  "deconfigure unregisters|prerm deconfigure|1|0|0|--system -u $component registry=unset system=unset|"
  "remove goes on when unregistering fails|prerm remove|1|1|0|--system -u $component registry=unset system=unset|warning"
  "remove without --system|prerm remove|0|0|0||"
  "failed-upgrade does nothing|prerm failed-upgrade|1|0|0||"
)
for row in "${rows[@]}"; do
  IFS='|' read -r case_name command has_system status want_status want_calls want_text <<<"$row"
  cases=$((cases + 1))
  rm -f "$work/calls"
  # An administrator's own registries must not redirect the system registration.
  HAS_SYSTEM=$has_system STATUS=$status CALLS=$work/calls TARNWICK_REGISTRY=$work/own.reg \
    TARNWICK_SYSTEM_REGISTRY=$work/other-system.reg \
    sh "$work/${command%% *}" "${command#* }" >"$work/out" 2>"$work/err"
  got=$?
  [[ $got -eq $want_status ]] || fail "exit $got, wanted $want_status ($(cat "$work/err"))"
  calls=$(cat "$work/calls" 2>/dev/null)
  [[ "$calls" == "$want_calls" ]] || fail "called with '$calls', wanted '$want_calls'"
  if [[ -n $want_text ]] && ! grep -q -F -- "$want_text" "$work/err"; then
    fail "stderr lacks '$want_text': $(cat "$work/err")"
  fi
done

# postrm purge: the registry goes when nothing is left in it but the keys unregistering keeps.
# One row: name | registry text (printf format) | whether the folder is gone afterwards
purge_rows=(
  "purge removes an emptied registry|REGEDIT4\n\n[HKEY_CLASSES_ROOT\\\\CLSID]\n\n[HKEY_CLASSES_ROOT\\\\Interface]\n|gone"
  "purge removes an emptied registry with CR LF|REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\\\CLSID]\r\n|gone"
  "purge keeps another server's registration|REGEDIT4\n\n[HKEY_CLASSES_ROOT\\\\Other.Thing.1]\n@=\"Other\"\n|kept"
  "purge keeps a value on a kept key|REGEDIT4\n\n[HKEY_CLASSES_ROOT\\\\CLSID]\n@=\"x\"\n|kept"
  "purge without a registry|-|gone"
)
for row in "${purge_rows[@]}"; do
  IFS='|' read -r case_name text want <<<"$row"
  cases=$((cases + 1))
  rm -rf "$work/registry"
  mkdir -p "$work/registry"
  if [[ $text != - ]]; then
    # shellcheck disable=SC2059
    printf "$text" >"$work/registry/registry.reg"
    : >"$work/registry/registry.reg.lock"
  fi
  sh "$work/postrm" purge >"$work/out" 2>"$work/err" || fail "exit $?: $(cat "$work/err")"
  if [[ $want == gone ]]; then
    [[ ! -e $work/registry ]] || fail "left: $(ls -A "$work/registry")"
  else
    [[ -f $work/registry/registry.reg ]] || fail "the registry was removed"
  fi
done
cases=$((cases + 1))
case_name="postrm remove leaves the registry alone"
mkdir -p "$work/registry" && printf 'REGEDIT4\n' >"$work/registry/registry.reg"
sh "$work/postrm" remove >/dev/null 2>&1 || fail "exit $?"
[[ -f $work/registry/registry.reg ]] || fail "the registry was removed"

echo "$((cases - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
