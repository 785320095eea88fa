#!/usr/bin/env bash
# Builds the Debian packages and tries them on this machine, as root (CI):
#
#   scripts/test-package.sh [BUILD_DIR]        (default build/package)
#
#  1. builds the packages with scripts/package.sh, and again one Debian revision higher (the
#     upgrade of step 4); checks each one's control fields, maintainer scripts, contents (no
#     file in two packages), copyright, changelog, description width and the hardening of its
#     binaries; runs lintian on each (an error or a warning fails the check; what lintian shows
#     is printed);
#  2. installs them one at a time, in order: libtarnwickautomation1 alone, then tarnwick (a
#     host with only these two downloads a file from nginx, started here on 127.0.0.1, as a user
#     of its own through the system registry, and nothing of Qt or X is among their
#     dependencies), libtarnwickautomation-dev (pkg-config, find_package and a host built
#     against them), python3-tarnwick (import and a download with the system python3 as that
#     user), dorvilta (its desktop entry); renders the manual pages and tries the completion;
#  3. upgrades all five with apt-get to the higher revision, with TARNWICK_REGISTRY and
#     TARNWICK_SYSTEM_REGISTRY exported, while a second user of its own creates the object in
#     a loop: no creation fails, and neither variable's file is written;
#  4. removes the packages (the registration goes with tarnwick: tarnwick exits 3), purges them
#     and shows nothing left behind: none of their files or folders, no system registry.
#
# Every check prints its line; the last line counts them ("N passed, N failed, N skipped"), and a
# skipped check says why. Whatever happens, the packages installed here are purged, nginx and
# the loop stopped and the test users deleted on exit. When one of the packages is installed
# before the run the script refuses to run.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
# shellcheck source=scripts/lib/nginx.sh
source scripts/lib/nginx.sh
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
indent() { sed 's/^/    /'; }

all_packages=(libtarnwickautomation1 libtarnwickautomation-dev tarnwick dorvilta python3-tarnwick)
status_of() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true; }
is_present() { [[ "$(status_of "$1")" != "" && "$(status_of "$1")" != *" not-installed" ]]; }

if [[ "$(id -u)" -ne 0 ]]; then
  note "run as root: the packages are installed and removed with dpkg and apt-get"
  exit 1
fi
for package in "${all_packages[@]}"; do
  if is_present "$package"; then
    note "$package is installed already; remove it first (dpkg -P $package)"
    exit 1
  fi
done

bash scripts/install-deps.sh || exit 1
# A system registry that is there already (another server's) stays; one made here goes on purge.
registry_before=0
[[ -e /var/lib/tarnwick ]] && registry_before=1

work=$(mktemp -d /tmp/tarnwick-package-test.XXXXXX)
chmod 755 "$work"
installed_here=0
loop_pid=""
users=()
cleanup() {
  local status=$? package
  [[ -n $loop_pid ]] && kill "$loop_pid" 2>/dev/null && wait "$loop_pid" 2>/dev/null
  NginxStop
  if [[ $installed_here -eq 1 ]]; then
    local present=()
    for package in "${all_packages[@]}"; do is_present "$package" && present+=("$package"); done
    if [[ ${#present[@]} -gt 0 ]]; then
      note "cleanup: purging ${present[*]}"
      dpkg -P "${present[@]}" >/dev/null 2>&1 || note "cleanup: dpkg -P ${present[*]} failed"
    fi
  fi
  for user in "${users[@]}"; do userdel "$user" >/dev/null 2>&1; done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
architecture=$(dpkg --print-architecture)
libdir=usr/lib/$multiarch
component=/$libdir/tarnwick/libTarnwickHTTP.so
system_registry=/var/lib/tarnwick/registry.reg
version=$(sed -n 's/^project(TarnwickHTTP VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# ---- 1. The packages.
# build_set FOLDER [REVISION]: builds the packages (of REVISION, or the default one) and copies
# them into FOLDER.
build_set() {
  local into=$1 list
  mkdir -p "$into"
  if ! list=$(TARNWICK_DEB_REVISION=${2:-} bash scripts/package.sh "$build"); then
    return 1
  fi
  # shellcheck disable=SC2086
  cp $list "$into/"
}
note "building the packages (scripts/package.sh $build)"
if ! build_set "$work/old"; then
  fail "scripts/package.sh builds the packages"
  summary
  exit 1
fi
deb() { local found=("$work/$1/$2"_*.deb); [[ -f ${found[0]} ]] && echo "${found[0]}"; }
revision=$(dpkg-deb -f "$(deb old tarnwick)" Version)
revision=${revision##*-}
new_revision=$((revision + 1))
note "building them again as revision $new_revision, for the upgrade"
if ! build_set "$work/new" "$new_revision"; then
  fail "scripts/package.sh builds the packages of revision $new_revision"
  summary
  exit 1
fi
with_dorvilta=0
[[ -n "$(deb old dorvilta)" ]] && with_dorvilta=1
packages=(libtarnwickautomation1 tarnwick libtarnwickautomation-dev python3-tarnwick)
[[ $with_dorvilta -eq 1 ]] && packages+=(dorvilta)
[[ $with_dorvilta -eq 0 ]] && skip "dorvilta: this build has no Qt 6, so there is no such package"
check_built() {
  local package
  for package in "${packages[@]}"; do
    [[ -n "$(deb old "$package")" && -n "$(deb new "$package")" ]] || { echo "no $package"; return 1; }
  done
  [[ "$(find "$work/old" -name '*.deb' | wc -l)" -eq ${#packages[@]} ]] ||
    { echo "more packages than expected:"; ls "$work/old"; return 1; }
}
check "scripts/package.sh built ${packages[*]} (revisions $revision and $new_revision)" check_built
ls "$work/old" | indent

field() { dpkg-deb -f "$(deb old "$1")" "$2"; }
full_version="$version-$revision"
check_fields() {
  local package arch
  for package in "${packages[@]}"; do
    arch=$architecture
    [[ $package == python3-tarnwick ]] && arch=all
    [[ "$(field "$package" Package)" == "$package" ]] || { echo "$package: Package $(field "$package" Package)"; return 1; }
    [[ "$(field "$package" Version)" == "$full_version" ]] || { echo "$package: Version $(field "$package" Version)"; return 1; }
    [[ "$(field "$package" Architecture)" == "$arch" ]] || { echo "$package: Architecture $(field "$package" Architecture)"; return 1; }
    [[ -n "$(field "$package" Maintainer)" && -n "$(field "$package" Section)" ]] ||
      { echo "$package: no Maintainer or Section"; return 1; }
  done
}
check "control: Package, Version $full_version, Architecture (python3-tarnwick: all), Maintainer, Section" \
  check_fields
# depends_on PACKAGE NAME...: PACKAGE's Depends names each NAME (a package, optionally with its
# version relation, as written).
depends_on() {
  local package=$1 depends name
  shift
  depends=", $(field "$package" Depends),"
  for name in "$@"; do
    [[ $depends == *", $name"[\ ,]* ]] || { echo "$package: Depends lacks $name: $depends"; return 1; }
  done
}
check_depends() {
  local runtime="libtarnwickautomation1 (= $full_version)" package
  depends_on libtarnwickautomation1 libc6 libstdc++6 libffi8 &&
    depends_on tarnwick "$runtime" libc6 libstdc++6 libssl3 zlib1g &&
    depends_on libtarnwickautomation-dev "$runtime" &&
    depends_on python3-tarnwick python3:any "libtarnwickautomation1 (>= $version)" || return 1
  if [[ $with_dorvilta -eq 1 ]]; then depends_on dorvilta "$runtime" libqt6widgets6 || return 1; fi
  for package in libtarnwickautomation1 tarnwick; do
    if grep -q -i -E 'qt|x11|xcb|libgl|gtk' <<<"$(field "$package" Depends)"; then
      echo "$package depends on a graphical library: $(field "$package" Depends)"
      return 1
    fi
  done
}
check "control: Depends computed from the linked libraries, the runtime of this version, no Qt for the runtime and tarnwick" \
  check_depends
for package in "${packages[@]}"; do
  printf '    %s: Depends: %s\n' "$package" "$(field "$package" Depends)"
done
check_descriptions() {
  local package wide
  for package in "${packages[@]}"; do
    wide=$(dpkg-deb -f "$(deb old "$package")" Description | awk 'length > 79')
    [[ -z $wide ]] || { echo "$package: lines of 80 columns or more:"; echo "$wide"; return 1; }
    [[ "$(dpkg-deb -f "$(deb old "$package")" Description | wc -l)" -ge 3 ]] ||
      { echo "$package: no extended description"; return 1; }
  done
}
check "control: each Description has a synopsis and an extended text under 80 columns" check_descriptions

# The maintainer scripts, and the control files of the runtime.
for package in "${packages[@]}"; do
  mkdir -p "$work/control/$package"
  dpkg-deb -e "$(deb old "$package")" "$work/control/$package"
done
check_scripts() {
  local script c=$work/control
  for script in postinst prerm postrm; do
    [[ "$(stat -c %a "$c/tarnwick/$script" 2>/dev/null)" == 755 ]] || { echo "tarnwick: $script missing or not 0755"; return 1; }
    sh -n "$c/tarnwick/$script" || return 1
    grep -q -F 'unset TARNWICK_REGISTRY TARNWICK_SYSTEM_REGISTRY' "$c/tarnwick/$script" ||
      { echo "tarnwick: $script keeps TARNWICK_REGISTRY or TARNWICK_SYSTEM_REGISTRY"; return 1; }
  done
  for script in postinst prerm; do
    grep -q -F "component='$component'" "$c/tarnwick/$script" || { echo "$script does not name $component"; return 1; }
    grep -q -F "register='/usr/bin/tarnwick-register'" "$c/tarnwick/$script" ||
      { echo "$script does not name /usr/bin/tarnwick-register"; return 1; }
  done
  [[ -f $c/libtarnwickautomation1/shlibs && -f $c/libtarnwickautomation1/triggers ]] ||
    { echo "libtarnwickautomation1: no shlibs or triggers"; ls "$c/libtarnwickautomation1"; return 1; }
  grep -q -x "libtarnwickautomation 1 libtarnwickautomation1 (>= $version)" "$c/libtarnwickautomation1/shlibs" ||
    { cat "$c/libtarnwickautomation1/shlibs"; return 1; }
  # ldconfig runs through the trigger: no maintainer script of the runtime calls it.
  [[ ! -e $c/libtarnwickautomation1/postinst && ! -e $c/libtarnwickautomation1/postrm ]] ||
    { echo "libtarnwickautomation1 has a postinst or postrm"; return 1; }
}
check "control: tarnwick's postinst, prerm, postrm (0755, naming $component, without the registry variables); the runtime's shlibs and ldconfig trigger" \
  check_scripts

# contents PACKAGE: the paths the package holds (files and links, without the leading ./).
contents() { dpkg-deb -c "$(deb "${2:-old}" "$1")" | grep -v '^d' | sed -E 's/^([^ ]+ +){5}\.\///; s/ -> .*//'; }
declare -A expected=(
  [libtarnwickautomation1]="$libdir/libtarnwickautomation.so.$version
$libdir/libtarnwickautomation.so.${version%%.*}"
  [libtarnwickautomation-dev]="$libdir/libtarnwickautomation.so
usr/include/tarnwick/platform/automation/Automation.h
usr/include/tarnwick/component/automation/IHttpComp.h
$libdir/cmake/TarnwickAutomation/TarnwickAutomationConfig.cmake
$libdir/cmake/TarnwickAutomation/TarnwickAutomationConfigVersion.cmake
$libdir/cmake/TarnwickAutomation/TarnwickAutomationTargets.cmake
$libdir/pkgconfig/tarnwick-automation.pc"
  [tarnwick]="usr/bin/tarnwick
usr/bin/tarnwick-register
${component#/}
usr/share/man/man1/tarnwick.1.gz
usr/share/man/man1/tarnwick-register.1.gz
usr/share/bash-completion/completions/tarnwick"
  [dorvilta]="usr/bin/dorvilta
usr/share/man/man1/dorvilta.1.gz
usr/share/applications/dorvilta.desktop
usr/share/icons/hicolor/scalable/apps/dorvilta.svg"
  [python3-tarnwick]="usr/lib/python3/dist-packages/tarnwick/__init__.py
usr/lib/python3/dist-packages/tarnwick/_runtime.py"
)
check_contents() {
  local package path bad=0
  for package in "${packages[@]}"; do
    contents "$package" >"$work/contents.$package"
    while IFS= read -r path; do
      grep -q -F -x -e "$path" "$work/contents.$package" || { echo "not in $package: $path"; bad=1; }
    done <<<"${expected[$package]}
usr/share/doc/$package/copyright
usr/share/doc/$package/changelog.Debian.gz"
    if grep -v -E '^usr/' "$work/contents.$package"; then echo "^ $package: outside /usr"; bad=1; fi
    if grep -E '^usr/local/|__pycache__|\.pyc$' "$work/contents.$package"; then echo "^ $package"; bad=1; fi
  done
  # The component lives in its private folder only; the libraries' folder holds no other file
  # of tarnwick's.
  if grep -x -F "$libdir/libTarnwickHTTP.so" "$work"/contents.*; then bad=1; fi
  # No path is in two packages.
  if cat "$work"/contents.* | sort | uniq -d | grep .; then echo "^ in two packages"; bad=1; fi
  return $bad
}
check "contents: each package holds its files (the component in /$libdir/tarnwick), none outside /usr, none in two" \
  check_contents
for package in "${packages[@]}"; do
  echo "    $package:"
  sed 's/^/      /' "$work/contents.$package"
done

# Every file a plain install of the same build writes is in one of the packages (the component
# in its private folder there): nothing installed is left out of them.
check_complete() {
  local missing
  DESTDIR=$work/plain cmake --install "$build" >/dev/null || return 1
  missing=$(comm -23 <(cd "$work/plain" && find . ! -type d | sed 's|^\./||' |
    sed "s|^$libdir/libTarnwickHTTP.so\$|${component#/}|" | sort) <(cat "$work"/contents.* | sort))
  [[ -z $missing ]] || { echo "installed but in no package:"; echo "$missing"; return 1; }
}
check "contents: every file of a plain install (DESTDIR=... cmake --install) is in a package" check_complete

mkdir -p "$work/unpacked"
for package in "${packages[@]}"; do dpkg-deb -x "$(deb old "$package")" "$work/unpacked/$package"; done
check_docs() {
  local package doc
  for package in "${packages[@]}"; do
    doc=$work/unpacked/$package/usr/share/doc/$package
    [[ "$(head -n 1 "$doc/copyright")" == 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ]] ||
      { echo "$package: copyright is not machine-readable"; return 1; }
    grep -q -x 'License: Expat' "$doc/copyright" && grep -q 'Permission is hereby granted' "$doc/copyright" ||
      { echo "$package: copyright lacks the Expat (MIT) licence"; return 1; }
    gzip -t "$doc/changelog.Debian.gz" || return 1
    [[ "$(zcat "$doc/changelog.Debian.gz")" == "tarnwick ($full_version) "* ]] ||
      { echo "$package: changelog does not begin with $full_version"; return 1; }
  done
  for page in "$work"/unpacked/*/usr/share/man/man1/*.gz; do gzip -t "$page" || return 1; done
}
check "docs: each package's copyright (DEP-5, Expat) and changelog.Debian.gz; gzip-compressed manual pages" \
  check_docs
check_hardening() {
  local file dynamic
  # (Each tool's output is read whole: grep -q ending a pipe early would fail it under pipefail.)
  while IFS= read -r file; do
    [[ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" == 7f454c46 ]] || continue
    dynamic=$(readelf -d "$file")
    grep -q -E 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || { echo "$file: no bindnow"; return 1; }
    grep -q GNU_RELRO <<<"$(readelf -lW "$file")" || { echo "$file: no relro"; return 1; }
    ! grep -q -E 'RPATH|RUNPATH' <<<"$dynamic" || { echo "$file: has a search path"; return 1; }
    grep -q -E '__[a-z]+_chk@' <<<"$(nm -D "$file")" || { echo "$file: no fortified function"; return 1; }
    ! grep -q -F '.comment' <<<"$(readelf -S "$file")" || { echo "$file: has .comment"; return 1; }
  done < <(find "$work/unpacked" -type f \( -path '*/bin/*' -o -name '*.so*' \))
  return 0
}
check "binaries: bindnow, relro, fortified functions, no RPATH or RUNPATH, no .comment" check_hardening

# lintian: errors and warnings fail; informational and pedantic tags, and those a package
# overrides on purpose (with its reason, usr/share/lintian/overrides), are shown.
check_lintian() {
  local package out bad=0
  for package in "${packages[@]}"; do
    out=$(lintian -I --pedantic --show-overrides "$(deb old "$package")" 2>/dev/null)
    echo "$package:${out:+$'\n'}$out" | sed '2,$s/^/  /' >>"$work/lintian.out"
    if grep -q -E '^[EW]: ' <<<"$out"; then bad=1; fi
  done
  return $bad
}
if check_lintian; then pass "lintian: no error and no warning on any package"; else fail "lintian: errors or warnings"; fi
note "lintian -I --pedantic --show-overrides:"
indent <"$work/lintian.out"

# ---- 2. Installing them one at a time.
export DEBIAN_FRONTEND=noninteractive
unset TARNWICK_REGISTRY TARNWICK_SYSTEM_REGISTRY
installed_here=1
# install_one PACKAGE: dpkg -i, then apt-get -f install for missing dependencies.
install_one() {
  local package=$1
  if ! dpkg -i "$(deb old "$package")" >"$work/dpkg-i.log" 2>&1; then
    apt-get -f install -y -qq >>"$work/dpkg-i.log" 2>&1
  fi
  [[ "$(status_of "$package")" == "install ok installed" ]] || { cat "$work/dpkg-i.log"; return 1; }
}
check "libtarnwickautomation1 installs alone" install_one libtarnwickautomation1
check "tarnwick installs beside it" install_one tarnwick
check "installing tarnwick registered $component in $system_registry" \
  grep -q -F "@=\"$component\"" "$system_registry"
check "$system_registry and its folder belong to root and only root writes them" \
  test "$(stat -c '%U %a' /var/lib/tarnwick "$system_registry" | tr '\n' ' ')" = "root 755 root 644 "
# What these two bring along: their dependencies, to the last one, as apt sees them (this
# machine has Qt for the build, so what is installed says nothing).
check_no_qt() {
  local closure
  closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances libtarnwickautomation1 tarnwick 2>/dev/null |
    grep -v -E '^ |^<' | sort -u)
  [[ -n $closure ]] || { echo "apt-cache depends gave nothing"; return 1; }
  if grep -E '^(libqt|qt6|libx11|libxcb|libgl|libgtk|libwayland|dorvilta)' <<<"$closure"; then
    echo "^ pulled in by libtarnwickautomation1 and tarnwick"
    return 1
  fi
  echo "$(wc -l <<<"$closure") packages"
}
check "libtarnwickautomation1 and tarnwick pull in nothing of Qt, X, GL or GTK (apt-cache depends --recurse)" check_no_qt
check "dorvilta is absent" test "$(status_of dorvilta)" = ""

# A docroot, served by nginx on 127.0.0.1 and a port that is free.
mkdir -p "$work/site" "$work/nginx"
printf 'served to every user\n' >"$work/site/hello.txt"
chmod -R a+rX "$work/site"
port=""
for _ in 1 2 3 4 5 6 7 8; do
  candidate=$((20000 + RANDOM % 40000))
  NginxConfig "$work/nginx" "$candidate" "$work/site" --access-log off
  NginxStart "$work/nginx" "$candidate" && { port=$candidate; break; }
  NginxStop
done
[[ -n $port ]] && note "nginx serves $work/site on 127.0.0.1:$port" ||
  { fail "nginx serves a docroot on 127.0.0.1"; indent <"$work/nginx/error.log"; }

# Two users of their own: one downloads, the other creates the object during the upgrade.
add_user() {
  local user=$1
  mkdir -p "$work/home-$user"
  useradd -M -d "$work/home-$user" -s /bin/sh "$user" >/dev/null 2>&1 || return 1
  users+=("$user")
  chown "$user" "$work/home-$user"
}
user=tnwk-dl$$
looper=tnwk-loop$$
add_user "$user" && add_user "$looper" || fail "two test users of their own (useradd)"
as() {
  local who=$1
  shift
  runuser -u "$who" -- env -i HOME="$work/home-$who" PATH=/usr/bin:/bin "$@"
}
fetch_args=(--set "Port=$port" GetHttpFileIntoString 127.0.0.1 /hello.txt "" "")
expected_out=$'ResultType=BSTR\nResult=served to every user\\n\nShowErrorMessage='
check "as $user, with only libtarnwickautomation1 and tarnwick, tarnwick downloads from nginx through the system registry" \
  test "$(as "$user" tarnwick "${fetch_args[@]}")" = "$expected_out"
# The installed tarnwick and its runtime, kept to call after the packages are gone.
kept=$work/kept
mkdir -p "$kept"
cp /usr/bin/tarnwick "/$libdir/libtarnwickautomation.so.${version%%.*}" "$kept/"
chmod -R a+rX "$kept"

check "libtarnwickautomation-dev installs" install_one libtarnwickautomation-dev
# shellcheck disable=SC2046,SC2116
pc_flags=$(echo $(pkg-config --cflags --libs tarnwick-automation 2>&1))
check "pkg-config --cflags --libs tarnwick-automation: $pc_flags" \
  test "$pc_flags" = "-I/usr/include/tarnwick -ltarnwickautomation"
check "pkg-config --modversion tarnwick-automation is $version" \
  test "$(pkg-config --modversion tarnwick-automation)" = "$version"
export TARNWICK_REGISTRY=$work/own/registry.reg
mkdir -p "$work/own"
check "installed tarnwick-register registers $component in a registry of its own" \
  tarnwick-register "$component"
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
unset TARNWICK_REGISTRY

check "python3-tarnwick installs" install_one python3-tarnwick
check "as $user, the system python3 imports tarnwick from /usr/lib/python3/dist-packages and creates Tarnwick.HTTP.1" \
  test "$(as "$user" python3 -c "import tarnwick; tarnwick.Dispatch('Tarnwick.HTTP.1'); print(tarnwick.__file__)")" = \
  /usr/lib/python3/dist-packages/tarnwick/__init__.py
cat >"$work/fetch.py" <<'PY'
import sys, tarnwick
with tarnwick.Dispatch("Tarnwick.HTTP.1") as http:
    http.Port = int(sys.argv[1])
    text = http.GetHttpFileIntoString("127.0.0.1", "/hello.txt", "", "")
    sys.stdout.write(repr(text) + " " + str(http.HttpStatus) + "\n")
PY
chmod a+r "$work/fetch.py"
check "as $user, a Python script downloads from nginx" \
  test "$(as "$user" python3 "$work/fetch.py" "$port")" = "'served to every user\\n' 200"
# Root's Python writes byte code beside the modules: the package's removal takes it too (step 4).
(cd / && python3 -c 'import tarnwick') 2>/dev/null

if [[ $with_dorvilta -eq 1 ]]; then
  check "dorvilta installs" install_one dorvilta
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
  # Write-only and read-only properties land on their side only.
  got=$(complete_line "tarnwick --set ShowError") && [[ -z $got ]] || { echo "--set ShowError: $got"; return 1; }
  got=$(complete_line "tarnwick Port --get MakeOff") && [[ -z $got ]] || { echo "--get MakeOff: $got"; return 1; }
}
check "bash completion: options, members, writable and readable properties from tarnwick --help" \
  check_completion

# ---- 3. The upgrade, while another user creates the object in a loop.
# The loop runs until the stop file appears; each creation that fails is counted, with its error.
cat >"$work/loop.sh" <<'LOOP'
#!/bin/sh
runs=0 failures=0
while [ ! -e "$1/stop" ]; do
  runs=$((runs + 1))
  if ! out=$(tarnwick --set Port=81 Port 2>&1) || [ "$out" != "$(printf 'ResultType=I4\nResult=81\nShowErrorMessage=')" ]; then
    failures=$((failures + 1))
    echo "$out" >>"$1/loop.errors"
  fi
done
echo "$runs $failures" >"$1/loop.counts"
LOOP
mkdir -p "$work/loop"
chmod -R a+rwX "$work/loop" && chmod a+rx "$work/loop.sh"
as "$looper" sh "$work/loop.sh" "$work/loop" &
loop_pid=$!
sleep 0.5
new_debs=()
for package in "${packages[@]}"; do new_debs+=("$(deb new "$package")"); done
note "apt-get install of revision $new_revision, with TARNWICK_REGISTRY and TARNWICK_SYSTEM_REGISTRY exported"
if TARNWICK_REGISTRY=$work/redirected/user.reg TARNWICK_SYSTEM_REGISTRY=$work/redirected/system.reg \
  apt-get install -y -q --no-install-recommends "${new_debs[@]}" >"$work/apt-upgrade.log" 2>&1; then
  pass "apt-get install upgrades the packages to revision $new_revision"
else
  fail "apt-get install upgrades the packages to revision $new_revision"
  indent <"$work/apt-upgrade.log"
fi
sleep 0.5
touch "$work/loop/stop"
wait "$loop_pid"
loop_pid=""
read -r runs failures <"$work/loop/loop.counts" 2>/dev/null || { runs=0; failures=unknown; }
check_loop() {
  [[ $failures == 0 ]] || { echo "$failures failures:"; sort "$work/loop/loop.errors" | uniq -c | head; return 1; }
  [[ $runs -gt 0 ]] || { echo "the loop created nothing"; return 1; }
}
check "as $looper, $runs creations of Tarnwick.HTTP.1 during the upgrade, $failures failed" check_loop
check_upgraded() {
  local package
  for package in "${packages[@]}"; do
    [[ "$(dpkg-query -W -f='${Version} ${Status}' "$package")" == "$version-$new_revision install ok installed" ]] ||
      { echo "$package: $(dpkg-query -W -f='${Version} ${Status}' "$package")"; return 1; }
  done
}
check "every package is at $version-$new_revision and configured" check_upgraded
check "the upgrade wrote neither TARNWICK_REGISTRY's nor TARNWICK_SYSTEM_REGISTRY's file" \
  test ! -e "$work/redirected"
check "$system_registry still names $component" grep -q -F "@=\"$component\"" "$system_registry"

# ---- 4. Removing and purging.
check "dpkg -r dorvilta python3-tarnwick libtarnwickautomation-dev" \
  dpkg -r dorvilta python3-tarnwick libtarnwickautomation-dev
check "after those, tarnwick still downloads as $user" \
  test "$(as "$user" tarnwick "${fetch_args[@]}")" = "$expected_out"
check "dpkg -r tarnwick" dpkg -r tarnwick
if [[ -n $port ]]; then
  check_unregistered() {
    local out status
    out=$(as "$user" env LD_LIBRARY_PATH="$kept" "$kept/tarnwick" "${fetch_args[@]}" 2>"$work/gone.err")
    status=$?
    [[ $status -eq 3 && -z $out ]] || { echo "exit $status, stdout: $out"; cat "$work/gone.err"; return 1; }
    # CO_E_CLASSSTRING (the ProgID is gone) or REGDB_E_CLASSNOTREG (the class is): not
    # registered, rather than registered with a library that is gone (CO_E_DLLNOTFOUND).
    grep -q -E 'tarnwick: cannot create Tarnwick.HTTP.1: 0x(800401F3|80040154)' "$work/gone.err" ||
      { cat "$work/gone.err"; return 1; }
    indent <"$work/gone.err"
    ! grep -q -F "$component" "$system_registry" 2>/dev/null || { echo "$system_registry still names it"; return 1; }
  }
  check "after dpkg -r tarnwick the registration is gone: tarnwick exits 3" check_unregistered
fi
check "dpkg -r libtarnwickautomation1" dpkg -r libtarnwickautomation1
check "dpkg -P purges all of them" dpkg -P "${packages[@]}"
installed_here=0
check_nothing_left() {
  local package path left=0
  for package in "${packages[@]}"; do
    [[ -z "$(status_of "$package")" ]] || { echo "$package: $(status_of "$package")"; left=1; }
    while IFS= read -r path; do
      [[ -e /$path || -L /$path ]] && { echo "left: /$path"; left=1; }
    done < <(contents "$package" new)
  done
  for path in "/$libdir/tarnwick" /usr/include/tarnwick "/$libdir/cmake/TarnwickAutomation" \
    /usr/lib/python3/dist-packages/tarnwick "${packages[@]/#//usr/share/doc/}"; do
    [[ -e $path ]] && { echo "left: $path"; find "$path" | head; left=1; }
  done
  if [[ $registry_before -eq 0 && -e /var/lib/tarnwick ]]; then
    echo "left: /var/lib/tarnwick"
    ls -la /var/lib/tarnwick
    left=1
  elif grep -q -F "$component" "$system_registry" 2>/dev/null; then
    echo "$system_registry still names $component"
    left=1
  fi
  return $left
}
check "nothing is left: no file or folder of the packages, no $system_registry" check_nothing_left

summary
[[ $failed -eq 0 ]]
