#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build/fuzz and runs them on the corpora kept in the tree.
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]
#
# TARGET is one of the names in build/fuzz/fuzz/targets.txt (reply_reader, transfer_codings,
# header_fields, redirect_location, link_extraction, page_references, address_rules, registry_file,
# registrar_script, typelib_dispatch) or "all"
# (the default); SECONDS is the run time of each target (default 30). Each target runs on a
# temporary work corpus, with the tree's folder fuzz/corpus/TARGET read only: the tree is never
# written. Targets run side by side, at most FUZZ_PARALLEL at a time (default: the number of
# processors). For each target the script prints the executions, the coverage (cov: edges,
# ft: features, from libFuzzer's final status line), the new inputs found and the findings;
# a crash, leak or timeout keeps its input under build/fuzz/artifacts/TARGET/ and prints that
# path. Exit status: 0 when no target found anything, 1 when one did, 2 for a usage or build
# error. Logs: build/fuzz/logs/TARGET.log. Needs clang 14 with its runtime libraries
# (clang-14, libclang-rt-14-dev) and llvm-symbolizer for readable stacks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

say() { printf 'fuzz: %s\n' "$*"; }

target=${1:-all}
seconds=${2:-30}
if [[ $# -gt 2 || ! "$seconds" =~ ^[0-9]+$ || "$seconds" -lt 1 ]]; then
  echo "usage: scripts/fuzz.sh [TARGET|all] [SECONDS]" >&2
  exit 2
fi

build=build/fuzz
cc=${FUZZ_CC:-clang}
cxx=${FUZZ_CXX:-clang++}
if ! command -v "$cxx" >/dev/null 2>&1; then
  say "$cxx not found: install clang-14 and libclang-rt-14-dev (scripts/install-deps.sh)" >&2
  exit 2
fi

# Warnings are the business of the g++ builds; this build only has to produce the targets.
say "configuring and building in $build ..."
if ! CC=$cc CXX=$cxx cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_FUZZ=ON \
    -DTARNWICK_BENCH=OFF -DTARNWICK_WERROR=OFF >"$build.configure.log" 2>&1; then
  cat "$build.configure.log" >&2
  say "configure failed" >&2
  exit 2
fi
if ! cmake --build "$build" --target fuzz_all -j"$(nproc)" >"$build.build.log" 2>&1; then
  tail -50 "$build.build.log" >&2
  say "build failed (full log: $build.build.log)" >&2
  exit 2
fi

IFS=';' read -r -a known <"$build/fuzz/targets.txt"
if [[ "$target" == all ]]; then
  targets=("${known[@]}")
else
  found=0
  for t in "${known[@]}"; do [[ "$t" == "$target" ]] && found=1; done
  if [[ $found -eq 0 ]]; then
    echo "unknown target '$target'; targets: ${known[*]}" >&2
    exit 2
  fi
  targets=("$target")
fi

max_len() {
  case "$1" in
    reply_reader) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

mkdir -p "$build/logs" "$build/artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs one target; its exit status is libFuzzer's.
run_one() {
  local t=$1
  local kept="$root/fuzz/corpus/$t"
  local corpus="$work/$t"
  local artifacts="$root/$build/artifacts/$t"
  local log="$root/$build/logs/$t.log"
  mkdir -p "$corpus" "$artifacts"
  local args=(-max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=25
              -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$artifacts/")
  [[ -f "$root/fuzz/$t.dict" ]] && args+=(-dict="$root/fuzz/$t.dict")
  # New inputs go to the first folder only; the tree's inputs are read from the second.
  (cd "$work" && "$root/$build/fuzz/fuzz_$t" "${args[@]}" "$corpus" "$kept") >"$log" 2>&1
}

say "running ${targets[*]} for ${seconds} s each ..."
parallel=${FUZZ_PARALLEL:-$(nproc)}
declare -A pids
for t in "${targets[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $parallel ]]; do wait -n || true; done
  run_one "$t" &
  pids[$t]=$!
done

failed=0
printf '\n%-18s %12s %8s %8s %6s  %s\n' target executions cov ft new findings
for t in "${targets[@]}"; do
  status=0
  wait "${pids[$t]}" || status=$?
  log="$build/logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -1)
  line=$(grep -aE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$line")
  ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$line")
  findings=none
  if [[ $status -ne 0 ]]; then
    failed=1
    kind=$(grep -a -m1 -oE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer): [a-z-]+[a-z -]*|runtime error: .*|==fuzz== check failed.*' "$log" || true)
    findings="exit $status: ${kind:-see $log}"
  fi
  printf '%-18s %12s %8s %8s %6s  %s\n' "$t" "${execs:--}" "${cov:--}" "${ft:--}" "${added:--}" "$findings"
  if [[ $status -ne 0 ]]; then
    grep -aE '^==fuzz==|SUMMARY:|Test unit written to' "$log" | sed 's/^/    /' || true
    printf '    log: %s\n' "$log"
  fi
done
if [[ $failed -ne 0 ]]; then
  say "findings: each input above reproduces with build/fuzz/fuzz/fuzz_TARGET FILE"
  exit 1
fi
say "no findings."
