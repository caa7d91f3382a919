#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (halting on the first report), then every suite that runs the channel's
# event thread under ThreadSanitizer. Any report fails the run; what is let
# through, and why, is said beside it (tests/lsan.supp, the TSan options).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVELTRIS_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" > /dev/null
cmake --build "$top/build-asan" -j "$jobs"
# The rows that run the program as a Wayland client record each allocation's
# whole stack (fast_unwind_on_malloc=0): Mesa's software driver, which their
# EGL start loads and their end unloads, has no frame pointers, and its own
# block is told from ours only by the libEGL_mesa frames beneath it
# (tests/lsan.supp). Every other row keeps the fast unwinder.
wayland_rows='^(wm_test|keyboard_test)\.(sway|weston|mutter-wayland|kwin_wayland)$'
asan_run() {
  (cd "$top/build-asan" && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1$1 \
    LSAN_OPTIONS=suppressions="$top/tests/lsan.supp":print_suppressions=0 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j "$jobs" "${@:2}")
}
asan_run "" -E "$wayland_rows"
asan_run :fast_unwind_on_malloc=0 -R "$wayland_rows"

cmake -S "$top" -B "$top/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DVELTRIS_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer -O1" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" > /dev/null
# Every suite that runs the channel's event thread.
tsan_tests=(com_port_test main_window_test fault_test startup_test transcript_files_test)
cmake --build "$top/build-tsan" -j "$jobs" --target "${tsan_tests[@]}"
# Debian's Qt is not built with ThreadSanitizer: the memory its own helper
# threads (the painting thread pool) hand to each other through Qt's
# uninstrumented synchronisation would read as races. Accesses made from
# uninstrumented libraries are therefore not watched; every access of our
# own code is.
for t in "${tsan_tests[@]}"; do
  echo "== $t under ThreadSanitizer"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1 \
    "$top/build-tsan/tests/$t"
done
