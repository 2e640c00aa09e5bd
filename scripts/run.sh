#!/usr/bin/env bash
# Builds the program alone (Release; no tests, no benchmarks) and opens its window. Installs
# only what building and running it needs.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
tarvimo_install_run
cmake -S "$TARVIMO_ROOT" -B "$TARVIMO_ROOT/build/app" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF
cmake --build "$TARVIMO_ROOT/build/app" --target tarvimo --parallel "$(nproc)"
exec "$TARVIMO_ROOT/build/app/app/tarvimo"
