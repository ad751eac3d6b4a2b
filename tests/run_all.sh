#!/usr/bin/env bash
# Runs every test suite:
#   1. the whole suite of the given build (unit, simulator, command-line, GUI,
#      soak and network-namespace tests);
#   2. the whole suite again, built with AddressSanitizer and
#      UndefinedBehaviorSanitizer;
#   3. the threaded suites built with ThreadSanitizer (see TSAN_SUITES);
#   4. every fuzz target over its seed corpus, then briefly each;
#   5. the core's, the simulator's and the client's suites built for Windows
#      (MinGW-w64) and run under wine;
#   6. style: formatting and clang-tidy's checks (tests/style_check.sh);
#   7. browser: the web interface in headless Chromium through Selenium,
#      against zentrel-server and zentrel-sim (tests/browser/browser_test.py).
# ZENTREL_STAGES picks stages (default "main style browser asan tsan fuzz windows").
set -uo pipefail
build_dir=$(realpath "${1:-build}")
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
stages=${ZENTREL_STAGES:-main style browser asan tsan fuzz windows}
fuzz_seconds=${ZENTREL_FUZZ_SECONDS:-20}
export QT_QPA_PLATFORM=offscreen
# Suites whose threads run beside each other: the link, the simulator, the
# scan, the upload, the client, the soak, the scan page's workers and the
# setup pages with their monitors and workers.
TSAN_SUITES=${TSAN_SUITES:-'link;sim;discovery;commands;upgrade;devices;cli;soak;server;console_main;console_pages;console_devices'}
# Sanitizer builds: light optimisation and line tables only, to build fast.
SANITIZER_FLAGS=(-DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1")

total_passed=0
total_failed=0
log_dir=$(mktemp -d)

# run_ctest LABEL DIR [ctest args...]: runs ctest and adds its counts; a
# test's time limit is ctest_timeout seconds.
ctest_timeout=900
run_ctest() {
  local label=$1 dir=$2; shift 2
  echo "=== $label"
  ctest --test-dir "$dir" -j "$((jobs * 6))" --output-on-failure --timeout "$ctest_timeout" "$@" \
    2>&1 | tee "$log_dir/$label.log"
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log_dir/$label.log" | tail -1)
  if [ -z "$line" ]; then
    echo "$label: no test summary"; total_failed=$((total_failed + 1)); return
  fi
  local failed all
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  all=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  total_failed=$((total_failed + failed))
  total_passed=$((total_passed + all - failed))
}

configure_and_build() {  # DIR [cmake args...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" "$@" >/dev/null &&
    cmake --build "$dir" -j "$jobs" >"$log_dir/build-$(basename "$dir").log" 2>&1 ||
    { tail -40 "$log_dir/build-$(basename "$dir").log"; return 1; }
}

for stage in $stages; do
  case $stage in
    main)
      run_ctest main "$build_dir"
      ;;
    style)
      echo "=== style: clang-format and clang-tidy"
      if "$root/tests/style_check.sh" "$build_dir"; then
        total_passed=$((total_passed + 1))
      else
        echo "style: FAILED"; total_failed=$((total_failed + 1))
      fi
      ;;
    browser)
      echo "=== browser: the web interface in headless Chromium"
      # Debian's Selenium belongs to the system's Python.
      python=/usr/bin/python3
      [ -x "$python" ] || python=python3
      "$python" "$root/tests/browser/browser_test.py" "$build_dir" 2>&1 | tee "$log_dir/browser.log"
      line=$(grep -E '^browser: [0-9]+ passed, [0-9]+ failed' "$log_dir/browser.log" | tail -1)
      if [ -z "$line" ]; then
        echo "browser: no test summary"; total_failed=$((total_failed + 1))
      else
        total_passed=$((total_passed + $(sed -E 's/browser: ([0-9]+) passed.*/\1/' <<<"$line")))
        total_failed=$((total_failed + $(sed -E 's/.* ([0-9]+) failed/\1/' <<<"$line")))
      fi
      ;;
    asan)
      echo "=== building with AddressSanitizer and UndefinedBehaviorSanitizer"
      if configure_and_build "$root/build-asan" "${SANITIZER_FLAGS[@]}" -DZENTREL_SANITIZE=address; then
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        LSAN_OPTIONS=suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
          run_ctest asan "$root/build-asan" -E netns_
      else
        echo "asan build failed"; total_failed=$((total_failed + 1))
      fi
      ;;
    tsan)
      echo "=== building with ThreadSanitizer"
      if configure_and_build "$root/build-tsan" "${SANITIZER_FLAGS[@]}" -DZENTREL_SANITIZE=thread \
           "-DZENTREL_TEST_DIRS=$TSAN_SUITES"; then
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizer/tsan.supp" \
          run_ctest tsan "$root/build-tsan" -E netns_
      else
        echo "tsan build failed"; total_failed=$((total_failed + 1))
      fi
      ;;
    fuzz)
      echo "=== fuzz targets: seed corpora, then ${fuzz_seconds} s each"
      if CC=clang CXX=clang++ configure_and_build "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DZENTREL_BUILD_FUZZ=ON \
           -DZENTREL_BUILD_GUI=OFF -DZENTREL_BUILD_TESTS=OFF; then
        for fuzzer in "$root"/build-fuzz/fuzz/*_fuzzer; do
          name=$(basename "$fuzzer" _fuzzer)
          corpus=$root/fuzz/corpus/$name
          scratch=$(mktemp -d)
          if "$fuzzer" -runs=0 "$corpus" >"$log_dir/fuzz-$name.log" 2>&1 &&
             "$fuzzer" -max_total_time="$fuzz_seconds" -dict="$root/fuzz/zentrel.dict" \
               "$scratch" "$corpus" >>"$log_dir/fuzz-$name.log" 2>&1; then
            echo "fuzz $name: passed"; total_passed=$((total_passed + 1))
          else
            echo "fuzz $name: FAILED"; tail -40 "$log_dir/fuzz-$name.log"
            total_failed=$((total_failed + 1))
          fi
          rm -rf "$scratch"
        done
      else
        echo "fuzz build failed"; total_failed=$((total_failed + 1))
      fi
      ;;
    windows)
      echo "=== Windows build (MinGW-w64), tests under wine"
      export WINEPREFIX=$root/build-windows/wine WINEDEBUG=-all
      if "$root/tests/windows_build.sh" "$root/build-windows" >"$log_dir/build-windows.log" 2>&1; then
        # One wine server for every test process, so each starts quickly,
        # its services started first (why: tests/windows_build.sh); started
        # by a test, they would hold its output pipe open and CTest would
        # wait out the test's time.
        wineserver -p
        wine cmd /c exit </dev/null >/dev/null 2>&1
        # Once a run of the client under wine came back at once with neither
        # exit code nor output: a test that fails or runs out of time here
        # runs once more (its first output stays in the log); one that fails
        # twice fails.  The longest test takes about a minute under wine.
        ctest_timeout=300 run_ctest windows "$root/build-windows" --repeat until-pass:2
        wineserver -k
      else
        tail -40 "$log_dir/build-windows.log"
        echo "windows build failed"; total_failed=$((total_failed + 1))
      fi
      ;;
  esac
done

echo
echo "total: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
