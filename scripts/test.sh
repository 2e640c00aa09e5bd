#!/usr/bin/env bash
# Builds Tarvimo with warnings as errors and runs every test.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
tarvimo_install_all
tarvimo_build "$TARVIMO_ROOT/build/test" -DTARVIMO_WERROR=ON -DTARVIMO_BENCH=ON
cd "$TARVIMO_ROOT/build/test"
ctest --output-on-failure --parallel "$(nproc)"

# clang-tidy and cppcheck over engine/, ui/ and app/; any finding fails.
"$TARVIMO_ROOT/scripts/static_analysis.sh" "$TARVIMO_ROOT/build/test"

# The job's tests under ThreadSanitizer: it reads the source on one thread and writes the parts
# on another.
CXX=clang++ tarvimo_build "$TARVIMO_ROOT/build/tsan" -DTARVIMO_SANITIZE_THREAD=ON \
    -DTARVIMO_BUILD_UI=OFF -DTARVIMO_WERROR=ON --target split_job_test fault_injection_test
TSAN_OPTIONS=halt_on_error=1 "$TARVIMO_ROOT/build/tsan/tests/engine/split_job_test" --gtest_brief=1
TSAN_OPTIONS=halt_on_error=1 "$TARVIMO_ROOT/build/tsan/tests/engine/fault_injection_test" \
    --gtest_brief=1

# The engine again, built by clang under AddressSanitizer and UndefinedBehaviorSanitizer, with
# bounded runs of the fuzz targets; the first finding ends the test that made it.
CXX=clang++ tarvimo_build "$TARVIMO_ROOT/build/sanitize" -DTARVIMO_SANITIZE=ON -DTARVIMO_FUZZ=ON \
    -DTARVIMO_BUILD_UI=OFF -DTARVIMO_WERROR=ON
cd "$TARVIMO_ROOT/build/sanitize"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure --parallel "$(nproc)"
