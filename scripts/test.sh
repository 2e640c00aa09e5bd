#!/usr/bin/env bash
# Builds Tarvimo with warnings as errors and runs every test.
#
#   scripts/test.sh            every test
#   scripts/test.sh --no-e2e   without the end-to-end tests of the real program (label e2e) and
#                              the jobs on loop and FUSE volumes (label volumes), for a system
#                              without X, FUSE or loop devices, such as a chroot
set -euo pipefail
CTEST_LEAVE_OUT=()
case "${1:-}" in
    "") ;;
    --no-e2e) CTEST_LEAVE_OUT=(-LE 'e2e|volumes') ;;
    *)
        echo "usage: $0 [--no-e2e]" >&2
        exit 2
        ;;
esac
source "$(dirname "$0")/setup.sh"
tarvimo_install_all
tarvimo_build "$TARVIMO_ROOT/build/test" -DTARVIMO_WERROR=ON -DTARVIMO_BENCH=ON
cd "$TARVIMO_ROOT/build/test"
ctest --output-on-failure --parallel "$(nproc)" "${CTEST_LEAVE_OUT[@]}"

# clang-tidy and cppcheck over engine/, ui/ and app/; any finding fails.
"$TARVIMO_ROOT/scripts/static_analysis.sh" "$TARVIMO_ROOT/build/test"

# The job's tests under ThreadSanitizer: it reads the source on one thread and writes the parts
# on another.
CXX=clang++ tarvimo_build "$TARVIMO_ROOT/build/tsan" -DTARVIMO_SANITIZE_THREAD=ON \
    -DTARVIMO_BUILD_UI=OFF -DTARVIMO_WERROR=ON
cd "$TARVIMO_ROOT/build/tsan"
TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure --parallel "$(nproc)" -L job \
    "${CTEST_LEAVE_OUT[@]}"

# The engine again, built by clang under AddressSanitizer and UndefinedBehaviorSanitizer, with
# bounded runs of the fuzz targets; the first finding ends the test that made it.
CXX=clang++ tarvimo_build "$TARVIMO_ROOT/build/sanitize" -DTARVIMO_SANITIZE=ON -DTARVIMO_FUZZ=ON \
    -DTARVIMO_BUILD_UI=OFF -DTARVIMO_WERROR=ON
cd "$TARVIMO_ROOT/build/sanitize"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure --parallel "$(nproc)" "${CTEST_LEAVE_OUT[@]}"
