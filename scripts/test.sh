#!/usr/bin/env bash
# Builds Tarvimo with warnings as errors and runs every test.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
tarvimo_install_all
tarvimo_build "$TARVIMO_ROOT/build/test" -DTARVIMO_WERROR=ON
cd "$TARVIMO_ROOT/build/test"
ctest --output-on-failure --parallel "$(nproc)"
