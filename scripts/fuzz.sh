#!/usr/bin/env bash
# Runs each fuzz target of a fuzzing build for a bounded time, starting from the committed seed
# corpus (new inputs go to a scratch corpus beside the build, never into the repository).
#
#   scripts/fuzz.sh BUILD_DIR SECONDS [TARGET ...]      (default: every target, one after another)
#
# Fails on the first target that reports a crash, a sanitizer error, a leak or a timeout; its
# input is left in BUILD_DIR/fuzz-findings. The last status line of each run (executions, cov, ft)
# is printed.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
seconds="$2"
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_flo fuzz_text_cues fuzz_options fuzz_fixfile fuzz_image fuzz_serve fuzz_http fuzz_multipart)

# Decoded images are limited to 16 Mpixel, so that a forged header cannot ask for more memory than
# the fuzzer allows (OpenCV's own limit is 1 Gpixel).
export OPENCV_IO_MAX_IMAGE_PIXELS=16777216
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

mkdir -p "$build/fuzz-findings"
for t in "${targets[@]}"; do
  work="$build/fuzz-corpus/$t"
  mkdir -p "$work"
  log="$build/fuzz-$t.log"
  echo "== $t: ${seconds}s"
  # The library's own messages are not of interest: the fuzzer keeps its report, standard output
  # and error of the target are closed.
  if ! "$build/bin/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -close_fd_mask=3 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$t-" \
      "$work" "$top/fuzz/corpus/$t" > "$log" 2>&1; then
    tail -n 60 "$log"
    echo "== $t: FAILED (input in $build/fuzz-findings)"
    exit 1
  fi
  grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -n 1
  grep -E '^stat::number_of_executed_units' "$log" || true
done
