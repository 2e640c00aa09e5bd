#!/usr/bin/env bash
# Builds Tarvimo and opens its window.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
tarvimo_install_all
tarvimo_build "$TARVIMO_ROOT/build/app"
exec "$TARVIMO_ROOT/build/app/app/tarvimo"
