#!/usr/bin/env bash
# Builds everything and runs every test: the normal build with all tests, then
# the address- and thread-sanitizer builds with the unit tests, then the
# clang build of the fuzz targets (their corpus, and a short run of each),
# then the Windows build (mingw-w64) with its tests under wine
# (--no-windows leaves that out).
# Installs what is missing first (Debian packages, with sudo when not root).
set -uo pipefail
cd "$(dirname "$0")/.."
windows=1
if [ "${1:-}" = --no-windows ]; then windows=0; fi

# Each stage's time, printed at the end beside the counts.
times=""
stage_name=""
stage_start=$SECONDS
stage() {  # title of the stage that begins now ("" after the last)
  [ -n "$stage_name" ] && times+="  $stage_name: $((SECONDS - stage_start)) s"$'\n'
  stage_name=$1
  stage_start=$SECONDS
  [ -n "$1" ] && echo "== $1"
}

stage "packages: tools/deps.sh test"
tools/deps.sh test || exit 1

# Loopback tests must never go through a proxy by accident.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY \
      ftp_proxy FTP_PROXY

jobs=$(nproc)
passed=0
failed=0
status=0

run_ctest() {  # dir, extra ctest args... (test_jobs tests at a time, else one a core)
  local dir=$1; shift
  local log="$dir/ctest.log"
  (cd "$dir" && ctest --output-on-failure -j"${test_jobs:-$jobs}" --timeout 900 "$@") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$line" ]; then
    local total nfail
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    nfail=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - nfail))
    failed=$((failed + nfail))
  fi
  [ "$rc" -eq 0 ] || status=1
}

# Ninja starts a target's compiles while the libraries it links are still
# being built (make waits for each library whole), which keeps every core
# busy. A build folder made before with another generator is configured
# afresh.
build() {  # dir, targets (space-separated), cmake args...
  local dir=$1 targets=$2; shift 2
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -G Ninja -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  # shellcheck disable=SC2086  # one word a target
  cmake --build "$dir" -j"$jobs" --target $targets 2>&1 | grep -E 'error|warning:|Error' ; return "${PIPESTATUS[0]}"
}

stage "normal build: every test"
# Every test must run here: a test whose programs are missing fails.
if build build all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=ON -DBUILD_BENCH=ON -DBUILD_GUI=ON \
    -DREQUIRE_TEST_TOOLS=ON; then run_ctest build; else status=1; failed=$((failed + 1)); fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for san in address,undefined thread; do
  dir=build-san-${san%%,*}
  stage "$san build: unit tests"
  if build "$dir" unit_tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE="$san" -DBUILD_TESTS=ON -DBUILD_GUI=OFF -DBUILD_BENCH=OFF \
      -DREQUIRE_TEST_TOOLS=ON; then
    run_ctest "$dir" -L unit
  else
    status=1; failed=$((failed + 1))
  fi
done

# The fuzz targets, built with clang and libFuzzer in a build of their own:
# each over its corpus (a ctest test apiece, counted), then a short run of
# each from that corpus (FUZZ_SECONDS, 30 by default), whose new inputs are
# dropped and whose findings are printed with the file that holds them.
fuzz_seconds=${FUZZ_SECONDS:-30}
fuzz_targets=(http_response listing_scan challenge pop3_commands settings_file)
dir=build-fuzz
stage "clang fuzz build: the corpus of each target, then ${fuzz_seconds} s of each"
# Only the fuzz targets and the libraries they link (not the programs).
if CC=clang CXX=clang++ build "$dir" "${fuzz_targets[*]/#/fuzz_}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_FUZZ=ON \
    -DBUILD_TESTS=OFF -DBUILD_GUI=OFF -DBUILD_BENCH=OFF; then
  run_ctest "$dir" -L fuzz
  # A fuzz run keeps one core busy: as many run at a time as there are
  # cores, each for the whole time.
  fuzz_one() {  # target: its run, its exit status in $dir/fuzz_<target>.rc
    local t=$1 work rc
    work=$(mktemp -d)
    "$dir/bin/fuzz_$t" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        -artifact_prefix="$dir/fuzz_$t-" "$work" "tests/fuzz/corpus/$t" >"$dir/fuzz_$t.log" 2>&1
    rc=$?
    rm -rf "$work"
    echo "$rc" >"$dir/fuzz_$t.rc"
  }
  running=0
  for t in "${fuzz_targets[@]}"; do
    rm -f "$dir/fuzz_$t.rc"
    fuzz_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
  done
  wait
  for t in "${fuzz_targets[@]}"; do
    log="$dir/fuzz_$t.log"
    if [ "$(cat "$dir/fuzz_$t.rc" 2>/dev/null)" = 0 ]; then
      echo "fuzz_$t: $(awk '/stat::number_of_executed_units/ {print $2}' "$log") runs, nothing found"
      passed=$((passed + 1))
    else
      # A finding fails the run: mend the fault, then add the input to the
      # corpus, so the corpus run above keeps it mended.
      tail -40 "$log"
      echo "fuzz_$t: FOUND a failing input after $(awk '/stat::number_of_executed_units/ {print $2}' "$log") runs:" \
           "$(ls "$dir"/fuzz_"$t"-* 2>/dev/null | head -1) (mend it, then add it to tests/fuzz/corpus/$t)"
      status=1; failed=$((failed + 1))
    fi
  done
else
  status=1; failed=$((failed + 1))
fi

# The Windows programs, cross-compiled, and their tests under wine: the unit
# suites, and the end-to-end suites with the Linux peers around the Windows
# program. The wine prefixes live in the build folder (made when it is
# configured); their servers and wine's background programs are up before
# the first test, so that no test's deadline pays for wine's start.
dir=build-win
if [ "$windows" = 1 ]; then
  stage "Windows build (mingw-w64): unit and end-to-end tests under wine"
  if build "$dir" all -DCMAKE_TOOLCHAIN_FILE=tools/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=ON -DREQUIRE_TEST_TOOLS=ON; then
    for prefix in "$dir"/wineprefix "$dir"/wineprefix-e2e; do
      tools/wine-run.sh "$PWD/$prefix" cmd /c exit </dev/null >/dev/null 2>&1
    done
    # A test under wine spends most of its time waiting for wine (a quarter
    # of two cores busy at one a core): twice as many at a time.
    test_jobs=$((jobs * 2)) run_ctest "$dir"
  else
    status=1; failed=$((failed + 1))
  fi
  # The prefixes' servers end with the run.
  for prefix in "$dir"/wineprefix "$dir"/wineprefix-e2e; do
    [ -d "$prefix" ] && WINEPREFIX=$PWD/$prefix wineserver -k 2>/dev/null
  done
fi

stage ""
echo
printf 'time, stage by stage (%s cores):\n%s' "$jobs" "$times"
echo "all: $passed passed, $failed failed"
exit $status
