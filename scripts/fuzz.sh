#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for the given number of seconds,
# starting from the seed corpus in fuzz/corpus/. New inputs go to
# build-fuzz/corpus/, crashes to build-fuzz/findings/ (and fail the run).
# FUZZ_BUILD_DIR puts the build elsewhere.
set -euo pipefail
seconds=${1:-60}
top=$(cd "$(dirname "$0")/.." && pwd)
build="${FUZZ_BUILD_DIR:-$top/build-fuzz}"
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
cmake -S "$top" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF -DVELTRIS_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" > /dev/null
targets=(text_reader str_to_int settings_reader receive_path reading)
# The text reader and the receive path run with plain inputs up to 256 KiB,
# past the reader's 64 KiB chunks; their boundary seeds in the runs form
# (fuzz/runs.h) reach past a megabyte and the transcript's 2 MiB chunks.
max_len() { case $1 in text_reader | receive_path) echo 262144 ;; *) echo 4096 ;; esac; }
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"
mkdir -p "$build/findings"
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  echo "== fuzz_$t for ${seconds}s"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10 \
    -artifact_prefix="$build/findings/$t-" -print_final_stats=1 \
    "$build/corpus/$t" "$top/fuzz/corpus/$t" 2>&1 | grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|==|SUMMARY|INFO: seed)" || true
  if ls "$build/findings/$t-"* > /dev/null 2>&1; then
    echo "fuzz_$t found a failing input: $(ls "$build/findings/$t-"*)" >&2
    exit 1
  fi
done
echo "fuzzing: no findings"
