#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the normal build, then the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then the oriented gradients
# with their eight orientation workers and the library API from four threads under ThreadSanitizer, and at last each fuzz target for a
# bounded time (FUZZ_SECONDS each, default 60) from its seed corpus.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install-deps.sh"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

bash "$top/scripts/build.sh" release
(cd "$top/build" && ctest --output-on-failure -j "$(nproc)") | tee "$logs/normal"

bash "$top/scripts/build.sh" asan
(cd "$top/build-sanitize" && ctest --output-on-failure -j "$(nproc)") | tee "$logs/sanitize"

# ThreadSanitizer: the oriented gradients' tests (tgmo and the colour and texture gradients through
# the layer's edge maps run eight orientation workers each). Death tests fork a threaded process,
# which ThreadSanitizer does not support, so they are left to the other builds; the "ramp" case of
# the sliding form is the same code as the others at ten times their cost.
# (the preset's build makes only test_detectors and test_api)
bash "$top/scripts/build.sh" tsan
# OpenCV's own pool stays at one thread (POLARCUT_TEST_OPENCV_THREADS): only our workers run, so
# the stage sees the same threads on a machine of any size.
POLARCUT_TEST_OPENCV_THREADS=1 \
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=7 suppressions=$top/scripts/tsan.supp" \
  "$top/build-tsan/bin/test_detectors" --gtest_filter='*HalfDisc*:*ColourGradient*:*BrightnessGradient*:*LayerEdgeEntry*-*Death*:*ramp' | tee "$logs/tsan"
# The library API from four threads at once (each running its own orientation workers), with
# OpenCV's pool off so that only our threads run.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=7 suppressions=$top/scripts/tsan.supp" \
  "$top/build-tsan/bin/test_api" --gtest_filter='*ApiThreads*poolOff' | tee "$logs/tsan-api"

# Fuzzing: clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
# (the preset's build makes only the fuzz targets)
bash "$top/scripts/build.sh" fuzz
bash "$top/scripts/fuzz.sh" "$top/build-fuzz" "${FUZZ_SECONDS:-60}" | tee "$logs/fuzz"

# One closing line over every stage: ctest's counts of both builds, the ThreadSanitizer tests and
# one run per fuzz target (any failure has ended the script before this point).
ctest_passed() { sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\2 \1/p' "$1" | awk '{print $1 - $2}'; }
normal=$(ctest_passed "$logs/normal")
sanitize=$(ctest_passed "$logs/sanitize")
tsan=$(cat "$logs/tsan" "$logs/tsan-api" | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' | awk '{s += $1} END {print s}')
fuzz=$(grep -c '^stat::number_of_executed_units' "$logs/fuzz" || true)
echo "normal build: $normal tests, sanitizer build: $sanitize tests, ThreadSanitizer: $tsan tests, fuzz targets: $fuzz"
echo "summary: $((normal + sanitize + tsan + fuzz)) passed, 0 failed"
