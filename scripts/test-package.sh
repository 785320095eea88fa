#!/usr/bin/env bash
# Builds the Debian package and tries it on this machine, as root (CI):
#
#   scripts/test-package.sh [BUILD_DIR]        (default build/package)
#
#  1. builds the .deb with scripts/package.sh and checks its control fields, maintainer scripts
#     and contents (dpkg-deb); runs lintian on it when lintian is installed (its findings are
#     shown, not counted);
#  2. installs it with dpkg -i (apt-get -f install when dependencies are missing);
#  3. renders each installed manual page (man -l), checks pkg-config's flags and builds a host of
#     its own against them and, with find_package, against the installed CMake package; runs the
#     installed tools with a registry of their own, and the installed bash completion;
#  4. when the installed tarnwick-register can write the system registry (--system): checks that
#     installing registered the component there, downloads from nginx (started here, on
#     127.0.0.1 and a free port) with the installed tarnwick as a user of its own without
#     TARNWICK_REGISTRY (the system registry serves), and after dpkg -r shows the registration
#     gone (tarnwick exits 3);
#  5. removes the package (dpkg -r, then purge) and checks its files are gone.
#
# Every check prints its line; the last line counts them ("N passed, N failed, N skipped"), and a
# skipped check says why. Whatever happens, the package is purged, nginx stopped and the test
# user deleted on exit. A tarnwick package installed before the run is left alone: the script
# refuses to run then.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/package}

passed=0
failed=0
skipped=0
pass() { printf 'test-package: PASS %s\n' "$*"; passed=$((passed + 1)); }
fail() { printf 'test-package: FAIL %s\n' "$*"; failed=$((failed + 1)); }
skip() { printf 'test-package: SKIP %s\n' "$*"; skipped=$((skipped + 1)); }
note() { printf 'test-package: %s\n' "$*"; }
summary() { printf 'test-package: %d passed, %d failed, %d skipped\n' "$passed" "$failed" "$skipped"; }
# check NAME COMMAND...: runs COMMAND, passes or fails NAME by its status; its output is shown
# on failure only.
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then pass "$name"; else fail "$name"; printf '%s\n' "$out" | sed 's/^/    /'; fi
}

if [[ "$(id -u)" -ne 0 ]]; then
  note "run as root: the package is installed and removed with dpkg"
  exit 1
fi
# Only a package that is gone (or whose configuration is all that is left) may be replaced.
case "$(dpkg-query -W -f='${Status}' tarnwick 2>/dev/null || true)" in
  "" | *" not-installed" | *" config-files") ;;
  *)
    note "a tarnwick package is installed already; remove it first (dpkg -P tarnwick)"
    exit 1
    ;;
esac

bash scripts/install-deps.sh || exit 1

work=$(mktemp -d /tmp/tarnwick-package-test.XXXXXX)
chmod 755 "$work"
installed_here=0
nginx_pid=""
test_user=""
port=""
cleanup() {
  local status=$?
  if [[ -n $nginx_pid ]] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill "$nginx_pid" 2>/dev/null
    wait "$nginx_pid" 2>/dev/null
  fi
  if [[ $installed_here -eq 1 ]] &&
    [[ "$(dpkg-query -W -f='${Status}' tarnwick 2>/dev/null)" != *not-installed* ]]; then
    note "cleanup: purging the tarnwick package"
    dpkg -P tarnwick >/dev/null 2>&1 || note "cleanup: dpkg -P tarnwick failed"
  fi
  [[ -n $test_user ]] && userdel "$test_user" >/dev/null 2>&1
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
architecture=$(dpkg --print-architecture)
libdir=usr/lib/$multiarch
version=$(sed -n 's/^project(TarnwickHTTP VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# ---- 1. The package itself.
note "building the package (scripts/package.sh $build)"
if ! deb=$(bash scripts/package.sh "$build" | tail -n 1) || [[ ! -f $deb ]]; then
  fail "scripts/package.sh builds a .deb"
  summary
  exit 1
fi
pass "scripts/package.sh builds $(basename "$deb")"
with_dorvilta=0
[[ -x $build/sample/dorvilta ]] && with_dorvilta=1

field() { dpkg-deb -f "$deb" "$1"; }
check "control: Package tarnwick" test "$(field Package)" = tarnwick
check "control: Version $version-1" test "$(field Version)" = "$version-1"
check "control: Architecture $architecture" test "$(field Architecture)" = "$architecture"
check "control: Maintainer, Section, Description" \
  test -n "$(field Maintainer)" -a -n "$(field Section)" -a -n "$(field Description)"
depends=$(field Depends)
check_depends() {
  local package
  for package in libc6 libstdc++6 libffi8 libssl3 zlib1g; do
    [[ $depends == *"$package "* || $depends == *"$package," || $depends == *"$package" ]] ||
      { echo "Depends lacks $package: $depends"; return 1; }
  done
  if [[ $with_dorvilta -eq 1 && $depends != *libqt6widgets6* ]]; then
    echo "Depends lacks libqt6widgets6: $depends"
    return 1
  fi
}
check "control: Depends computed from the linked libraries ($depends)" check_depends

dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - >"$work/control.list"
check_scripts() {
  local script
  for script in postinst prerm postrm; do
    grep -q -E "^-rwxr-xr-x .* \./$script\$" "$work/control.list" ||
      { echo "$script missing or not 0755:"; cat "$work/control.list"; return 1; }
  done
  grep -q ' \./triggers$' "$work/control.list" || { echo "no triggers file"; return 1; }
  grep -q ' \./shlibs$' "$work/control.list" || { echo "no shlibs file"; return 1; }
  mkdir -p "$work/control"
  dpkg-deb -e "$deb" "$work/control"
  local script
  for script in postinst prerm; do
    grep -q -F "component='/$libdir/libTarnwickHTTP.so'" "$work/control/$script" ||
      { echo "$script does not name /$libdir/libTarnwickHTTP.so"; return 1; }
    grep -q -F "register='/usr/bin/tarnwick-register'" "$work/control/$script" ||
      { echo "$script does not name /usr/bin/tarnwick-register"; return 1; }
  done
  sh -n "$work/control/postinst" && sh -n "$work/control/prerm" && sh -n "$work/control/postrm"
}
check "control: postinst, prerm, postrm (0755, naming /$libdir/libTarnwickHTTP.so), triggers, shlibs" \
  check_scripts

dpkg-deb -c "$deb" >"$work/contents.list"
expected=(
  "usr/bin/tarnwick"
  "usr/bin/tarnwick-register"
  "$libdir/libTarnwickHTTP.so"
  "$libdir/libtarnwickautomation.so.$version"
  "$libdir/libtarnwickautomation.so.${version%%.*} -> libtarnwickautomation.so.$version"
  "$libdir/libtarnwickautomation.so -> libtarnwickautomation.so.${version%%.*}"
  "usr/include/tarnwick/platform/automation/Automation.h"
  "usr/include/tarnwick/component/automation/IHttpComp.h"
  "$libdir/cmake/TarnwickAutomation/TarnwickAutomationConfig.cmake"
  "$libdir/cmake/TarnwickAutomation/TarnwickAutomationConfigVersion.cmake"
  "$libdir/cmake/TarnwickAutomation/TarnwickAutomationTargets.cmake"
  "$libdir/pkgconfig/tarnwick-automation.pc"
  "usr/share/man/man1/tarnwick.1.gz"
  "usr/share/man/man1/tarnwick-register.1.gz"
  "usr/share/bash-completion/completions/tarnwick"
)
if [[ $with_dorvilta -eq 1 ]]; then
  expected+=(
    "usr/bin/dorvilta"
    "usr/share/man/man1/dorvilta.1.gz"
    "usr/share/applications/dorvilta.desktop"
    "usr/share/icons/hicolor/scalable/apps/dorvilta.svg"
  )
else
  skip "dorvilta, its manual page, desktop entry and icon: this build has no Qt 6"
fi
check_contents() {
  local path missing=0
  for path in "${expected[@]}"; do
    grep -q -F -x -e "$path" < <(sed -E 's/^([^ ]+ +){5}\.\///' "$work/contents.list") ||
      { echo "not in the package: $path"; missing=1; }
  done
  if grep -q -E ' \./usr/local/| \./(lib|bin|include)/' "$work/contents.list"; then
    echo "files outside /usr:"
    grep -E ' \./usr/local/| \./(lib|bin|include)/' "$work/contents.list"
    missing=1
  fi
  return $missing
}
check "contents: ${#expected[@]} files and links (dpkg-deb -c)" check_contents
sed -n '/bin\/\|\.so\|\.pc\|man1\/\|completions\/\|applications\/\|apps\//p' "$work/contents.list" |
  sed 's/^/    /'

mkdir -p "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
check_man_gzip() {
  local page
  for page in "$work"/unpacked/usr/share/man/man1/*.gz; do
    gzip -t "$page" || return 1
  done
}
check "contents: the manual pages are gzip-compressed" check_man_gzip

if command -v lintian >/dev/null 2>&1; then
  note "lintian (shown, not counted):"
  lintian --info "$deb" 2>&1 | sed 's/^/    /'
  pass "lintian ran"
else
  skip "lintian: not installed"
fi

# ---- 2. Installing it.
export DEBIAN_FRONTEND=noninteractive
unset TARNWICK_REGISTRY
note "dpkg -i $(basename "$deb")"
installed_here=1
if dpkg -i "$deb" >"$work/dpkg-i.log" 2>&1; then
  sed 's/^/    /' "$work/dpkg-i.log"
  pass "dpkg -i installs the package"
else
  sed 's/^/    /' "$work/dpkg-i.log"
  note "dpkg -i did not finish; apt-get -f install brings the missing dependencies"
  if apt-get -f install -y -qq >"$work/apt.log" 2>&1; then
    pass "dpkg -i, then apt-get -f install, installs the package"
  else
    sed 's/^/    /' "$work/apt.log"
    fail "installing the package"
  fi
fi
if [[ "$(dpkg-query -W -f='${Status}' tarnwick 2>/dev/null)" != "install ok installed" ]]; then
  fail "the package is configured ($(dpkg-query -W -f='${Status}' tarnwick 2>/dev/null))"
  summary
  exit 1
fi
pass "the package is installed and configured"

# ---- 3. What it installed.
pages=(tarnwick tarnwick-register)
[[ $with_dorvilta -eq 1 ]] && pages+=(dorvilta)
check_man() {
  local page file warnings
  for page in "${pages[@]}"; do
    file=/usr/share/man/man1/$page.1.gz
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) || { echo "$page: man -l failed"; return 1; }
    [[ -z $warnings ]] || { echo "$page: $warnings"; return 1; }
    [[ "$(MANWIDTH=80 man -l "$file" 2>/dev/null | head -n 1)" == *"${page^^}(1)"* ]] ||
      { echo "$page: no ${page^^}(1) header"; return 1; }
    [[ "$(man -w "$page" 2>/dev/null)" == "$file" ]] || { echo "man -w $page: $(man -w "$page" 2>&1)"; return 1; }
  done
}
check "man -l renders ${pages[*]} without warnings; man -w finds them" check_man

# shellcheck disable=SC2046,SC2116
pc_flags=$(echo $(pkg-config --cflags --libs tarnwick-automation 2>&1))
check "pkg-config --cflags --libs tarnwick-automation: $pc_flags" \
  test "$pc_flags" = "-I/usr/include/tarnwick -ltarnwickautomation"
check "pkg-config --modversion tarnwick-automation is $version" \
  test "$(pkg-config --modversion tarnwick-automation)" = "$version"

# The installed tools and a host built here, with a registry of their own.
export TARNWICK_REGISTRY=$work/own/registry.reg
mkdir -p "$work/own"
check "installed tarnwick-register registers /$libdir/libTarnwickHTTP.so in a registry of its own" \
  tarnwick-register "/$libdir/libTarnwickHTTP.so"
check "installed tarnwick: --set Port=81 Port" \
  test "$(tarnwick --set Port=81 Port)" = $'ResultType=I4\nResult=81\nShowErrorMessage='
build_consumer_pkgconfig() {
  # shellcheck disable=SC2046
  g++ -std=c++20 -o "$work/consumer_pc" "$root/tests/tools/consumer/consumer_host.cpp" \
    $(pkg-config --cflags --libs tarnwick-automation) && [[ "$("$work/consumer_pc")" == Port=8081 ]]
}
check "a host built with pkg-config's flags creates and calls the component" build_consumer_pkgconfig
build_consumer_cmake() {
  cmake -S "$root/tests/tools/consumer" -B "$work/consumer" >/dev/null &&
    cmake --build "$work/consumer" >/dev/null &&
    [[ "$("$work/consumer/consumer_host")" == Port=8081 ]]
}
check "a host built with find_package(TarnwickAutomation) from /$libdir/cmake" build_consumer_cmake

# The completion, as bash runs it for a TAB at the end of each line.
complete_line() {
  bash -c 'source /usr/share/bash-completion/completions/tarnwick
    COMP_LINE=$1; COMP_POINT=${#COMP_LINE}; _tarnwick; printf "%s\n" "${COMPREPLY[@]}"' _ "$1" |
    sort
}
check_completion() {
  local got
  got=$(complete_line "tarnwick --s") && [[ $got == --set ]] || { echo "--s: $got"; return 1; }
  got=$(complete_line "tarnwick --set Recei") && [[ $got == ReceiveTimeout= ]] ||
    { echo "--set Recei: $got"; return 1; }
  got=$(complete_line "tarnwick --set Port=8080 GetHttpFileInto") &&
    [[ $got == $'GetHttpFileIntoString\nGetHttpFileIntoVar' ]] || { echo "GetHttpFileInto: $got"; return 1; }
  got=$(complete_line "tarnwick GetHeaders 127.0.0.1 / '' '' --get ContentL") &&
    [[ $got == $'ContentLanguage\nContentLength' ]] || { echo "--get ContentL: $got"; return 1; }
  # Write-only and read-only properties land on their side only.
  got=$(complete_line "tarnwick --set ShowError") && [[ -z $got ]] || { echo "--set ShowError: $got"; return 1; }
  got=$(complete_line "tarnwick Port --get MakeOff") && [[ -z $got ]] || { echo "--get MakeOff: $got"; return 1; }
}
check "bash completion: options, members, writable and readable properties from tarnwick --help" \
  check_completion
check "installed tarnwick-register -u removes it again" \
  tarnwick-register -u "/$libdir/libTarnwickHTTP.so"
unset TARNWICK_REGISTRY

if [[ $with_dorvilta -eq 1 ]]; then
  check_desktop() {
    local file=/usr/share/applications/dorvilta.desktop exec icon
    exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$file")
    icon=$(sed -n 's/^Icon=//p' "$file")
    [[ -x /usr/bin/$exec ]] || { echo "Exec=$exec is not installed"; return 1; }
    [[ -f /usr/share/icons/hicolor/scalable/apps/$icon.svg ]] || { echo "no icon $icon"; return 1; }
    if command -v desktop-file-validate >/dev/null 2>&1; then desktop-file-validate "$file"; fi
  }
  check "dorvilta.desktop names the installed program and icon" check_desktop
fi

# ---- 4. The system registry.
kept=$work/kept
system_registry=/var/lib/tarnwick/registry.reg
if tarnwick-register --help 2>&1 | grep -q -e '--system'; then
  check "installing registered /$libdir/libTarnwickHTTP.so in $system_registry" \
    grep -q -F "@=\"/$libdir/libTarnwickHTTP.so\"" "$system_registry"

  # A small docroot, served by nginx on 127.0.0.1 and a port that is free.
  mkdir -p "$work/site" "$work/nginx"
  printf 'served to every user\n' >"$work/site/hello.txt"
  chmod -R a+rX "$work/site"
  for _ in 1 2 3 4 5 6 7 8; do
    candidate=$((20000 + RANDOM % 40000))
    cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
events { worker_connections 16; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$candidate;
    root $work/site;
  }
}
CONF
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" \
      -g 'daemon off;' &
    nginx_pid=$!
    for _ in $(seq 1 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null && { port=$candidate; break; }
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.1
    done
    [[ -n $port ]] && break
    kill "$nginx_pid" 2>/dev/null
    wait "$nginx_pid" 2>/dev/null
    nginx_pid=""
  done

  if [[ -z $port ]]; then
    fail "nginx serves a docroot on 127.0.0.1"
    cat "$work/nginx/error.log" 2>/dev/null | sed 's/^/    /'
  else
    note "nginx serves $work/site on 127.0.0.1:$port"
    test_user=tarnwick-pkgtest$$
    mkdir -p "$work/home"
    useradd -M -d "$work/home" -s /bin/sh "$test_user" && chown "$test_user" "$work/home" ||
      test_user=""
    # The installed tarnwick and its runtime, kept to call after the package is gone.
    mkdir -p "$kept"
    cp /usr/bin/tarnwick "/$libdir/libtarnwickautomation.so.${version%%.*}" "$kept/"
    chmod -R a+rX "$kept"
    as_user() {
      runuser -u "$test_user" -- env -i HOME="$work/home" PATH=/usr/bin:/bin "$@"
    }
    fetch_args=(--set "Port=$port" GetHttpFileIntoString 127.0.0.1 /hello.txt "" "")
    expected_out=$'ResultType=BSTR\nResult=served to every user\\n\nShowErrorMessage='
    if [[ -z $test_user ]]; then
      fail "a test user of its own (useradd)"
    else
      check "as $test_user without TARNWICK_REGISTRY, installed tarnwick downloads from nginx" \
        test "$(as_user tarnwick "${fetch_args[@]}")" = "$expected_out"
      check "the kept copy of tarnwick does the same while the package is installed" \
        test "$(as_user env LD_LIBRARY_PATH="$kept" "$kept/tarnwick" "${fetch_args[@]}")" = "$expected_out"
      # The Python package from the tree, its runtime found by the system loader (the installed
      # library), the class through the system registry.
      mkdir -p "$kept/python"
      cp -r "$root/python/tarnwick" "$kept/python/"
      cat >"$kept/python/fetch.py" <<PY
import sys, tarnwick
with tarnwick.Dispatch("Tarnwick.HTTP.1") as http:
    http.Port = int(sys.argv[1])
    text = http.GetHttpFileIntoString("127.0.0.1", "/hello.txt", "", "")
    sys.stdout.write(repr(text) + " " + str(http.HttpStatus) + "\\n")
PY
      chmod -R a+rX "$kept/python"
      check "as $test_user without TARNWICK_REGISTRY or TARNWICK_RUNTIME, a Python script downloads" \
        test "$(as_user python3 "$kept/python/fetch.py" "$port")" = \
        "'served to every user\\n' 200"
    fi
  fi
else
  skip "system registry: the installed tarnwick-register has no --system, so the package" \
    "registers nothing there (its postinst says so); no download from nginx through it, no" \
    "check of the registration gone after dpkg -r"
fi

# ---- 5. Removing it.
note "dpkg -r tarnwick"
if dpkg -r tarnwick >"$work/dpkg-r.log" 2>&1; then
  sed 's/^/    /' "$work/dpkg-r.log"
  pass "dpkg -r removes the package"
else
  sed 's/^/    /' "$work/dpkg-r.log"
  fail "dpkg -r removes the package"
fi
check_files_gone() {
  local path
  for path in usr/bin/tarnwick usr/bin/tarnwick-register "$libdir/libTarnwickHTTP.so" \
    "$libdir/libtarnwickautomation.so.$version" "$libdir/pkgconfig/tarnwick-automation.pc" \
    usr/share/man/man1/tarnwick.1.gz usr/share/bash-completion/completions/tarnwick; do
    [[ ! -e /$path ]] || { echo "still there: /$path"; return 1; }
  done
}
check "its files are gone" check_files_gone
if [[ -n $port && -n $test_user ]]; then
  check_unregistered() {
    local out status
    out=$(as_user env LD_LIBRARY_PATH="$kept" "$kept/tarnwick" "${fetch_args[@]}" 2>"$work/gone.err")
    status=$?
    [[ $status -eq 3 && -z $out ]] || { echo "exit $status, stdout: $out"; cat "$work/gone.err"; return 1; }
    # CO_E_CLASSSTRING (the ProgID is gone) or REGDB_E_CLASSNOTREG (the class is): not
    # registered, rather than registered with a library that is gone (CO_E_DLLNOTFOUND).
    grep -q -E 'tarnwick: cannot create Tarnwick.HTTP.1: 0x(800401F3|80040154)' "$work/gone.err" ||
      { cat "$work/gone.err"; return 1; }
    sed 's/^/    /' "$work/gone.err"
    ! grep -q -F "/$libdir/libTarnwickHTTP.so" "$system_registry" 2>/dev/null ||
      { echo "$system_registry still names the library"; return 1; }
  }
  check "after dpkg -r the registration is gone: tarnwick exits 3" check_unregistered
fi
note "dpkg -P tarnwick"
check "dpkg -P purges the package" dpkg -P tarnwick
check_purged() {
  [[ ! -e $system_registry ]] && return 0
  # A registry that stays must hold another server's keys.
  grep -q -v -E '^(REGEDIT4|\[HKEY_CLASSES_ROOT\\(CLSID|Interface|TypeLib)\])?[[:space:]]*$' \
    "$system_registry" || { echo "an empty $system_registry is left"; return 1; }
}
check "purging leaves no empty system registry" check_purged
installed_here=0

summary
[[ $failed -eq 0 ]]
