#!/usr/bin/env bash
# Shared set-up for the README's commands: installs the Debian packages the build, the
# window and the tests need, only those that are missing, and configures one build tree.
# Sourced, not run: it defines functions and leaves the shell where it was.

# Packages the project needs on a fresh Debian 12 machine.
TARVIMO_BUILD_PACKAGES=(g++ cmake make pkg-config python3 libicu-dev libgtest-dev libgmock-dev
    libbenchmark-dev qt6-base-dev libgl-dev qt6-translations-l10n)
# Packaging (dpkg-shlibdeps) and the validators of the desktop entry and metainfo.
TARVIMO_PACKAGING_PACKAGES=(dpkg-dev desktop-file-utils appstream)
# The window's Chinese faces: Song/serif, Hei/sans.
TARVIMO_FONT_PACKAGES=(fonts-noto-cjk fonts-wqy-zenhei)
# A real X server and the tools the window's end-to-end test drives it with.
TARVIMO_X_PACKAGES=(xvfb xauth xdotool x11-utils imagemagick)
# clang with its sanitizer and libFuzzer run-time libraries, for the second test configuration.
TARVIMO_SANITIZE_PACKAGES=(clang libclang-rt-dev)
# Static analysis of the program's own sources.
TARVIMO_ANALYSIS_PACKAGES=(clang-tidy cppcheck)

tarvimo_missing_packages() {
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            printf '%s\n' "$pkg"
        fi
    done
}

# Installs whichever of the given packages are not installed yet.
tarvimo_install_packages() {
    local missing
    mapfile -t missing < <(tarvimo_missing_packages "$@")
    [ "${#missing[@]}" -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "Need root (or sudo) to install: ${missing[*]}" >&2
            return 1
        fi
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}"
}

tarvimo_install_all() {
    tarvimo_install_packages "${TARVIMO_BUILD_PACKAGES[@]}" "${TARVIMO_PACKAGING_PACKAGES[@]}" \
        "${TARVIMO_FONT_PACKAGES[@]}" "${TARVIMO_X_PACKAGES[@]}" "${TARVIMO_SANITIZE_PACKAGES[@]}" \
        "${TARVIMO_ANALYSIS_PACKAGES[@]}"
}

# Configures and builds one tree: tarvimo_build DIR [cmake options…] [--target T…]
tarvimo_build() {
    local dir=$1
    shift
    local options=() targets=()
    while [ $# -gt 0 ]; do
        if [ "$1" = --target ]; then
            shift
            targets=(--target "$@")
            break
        fi
        options+=("$1")
        shift
    done
    cmake -S "$TARVIMO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}"
    cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
}

TARVIMO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
