#!/usr/bin/env bash
# Shared set-up for the README's commands: installs the Debian packages that building and
# running the program need (tarvimo_install_run), or those and everything the tests need
# (tarvimo_install_all), only those that are missing, and configures one build tree.
# Sourced, not run: it defines functions and leaves the shell where it was.

# Packages the project needs on a fresh Debian 13 or 12 machine; every name below is the same
# on both releases (what differs between them, the libraries' own package names, only the
# Debian package's dependencies name, and dpkg-shlibdeps finds those). To build and run the
# program: the compiler, ICU, Qt 6 with lrelease and its Chinese translation, and the faces.
TARVIMO_BUILD_PACKAGES=(g++ cmake make pkg-config libicu-dev qt6-base-dev libgl-dev
    qt6-tools-dev qt6-l10n-tools qt6-translations-l10n)
# The window's Chinese faces: Song/serif, Hei/sans.
TARVIMO_FONT_PACKAGES=(fonts-noto-cjk fonts-wqy-zenhei)
# For the tests only, from here on. GoogleTest, Google Benchmark, and Python for the scripts.
TARVIMO_TEST_PACKAGES=(python3 libgtest-dev libgmock-dev libbenchmark-dev)
# Packaging (dpkg-shlibdeps, and file, with which cpack finds the programs to give it) and the
# validators of the desktop entry and metainfo.
TARVIMO_PACKAGING_PACKAGES=(dpkg-dev file desktop-file-utils appstream)
# A real X server, a window manager, a private D-Bus session with the accessibility bus, and
# the tools the window's end-to-end test drives and reads it with; Qt's GTK platform theme, to
# show the window under a dark desktop theme. dbus-daemon's dbus-run-session also gives the
# window's test of the task bar's progress a session bus of its own; dbus-bin's dbus-send asks
# it who holds a name, and dunst is the real notification daemon the notification test shows
# a job's end on.
TARVIMO_X_PACKAGES=(xvfb xauth xdotool x11-utils imagemagick openbox dbus-daemon dbus-bin
    at-spi2-core python3-pyatspi qt6-gtk-platformtheme dunst)
# The same window under a headless Wayland compositor, through Qt's Wayland plug-in.
TARVIMO_WAYLAND_PACKAGES=(weston qt6-wayland)
# FUSE file systems in Python: a source whose held reads make a job as long as the job test
# wants, and a mount that never answers.
TARVIMO_FUSE_PACKAGES=(fuse3 python3-fusepy)
# clang with its sanitizer and libFuzzer run-time libraries, for the second test configuration.
TARVIMO_SANITIZE_PACKAGES=(clang libclang-rt-dev)
# Static analysis of the program's own sources.
TARVIMO_ANALYSIS_PACKAGES=(clang-tidy cppcheck)
# Small exFAT and NTFS volumes on loop devices, and a case-folding FUSE file system in Python,
# to run whole jobs on case-insensitive volumes (as root: losetup and umount come with mount);
# FUSE and fusepy come with the list above.
TARVIMO_VOLUME_PACKAGES=(mount exfatprogs exfat-fuse ntfs-3g)

tarvimo_missing_packages() {
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            printf '%s\n' "$pkg"
        fi
    done
}

# The Debian release this runs on (12, 13), or nothing on another system.
tarvimo_debian_release() {
    (. /etc/os-release 2>/dev/null && [ "${ID:-}" = debian ] && echo "${VERSION_ID:-}") || true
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
    case "$(tarvimo_debian_release)" in
        12 | 13) ;;
        *) echo "Warning: the package names are Debian 13's and 12's; this is another system" >&2 ;;
    esac
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# What building and running the program needs, and no more.
tarvimo_install_run() {
    tarvimo_install_packages "${TARVIMO_BUILD_PACKAGES[@]}" "${TARVIMO_FONT_PACKAGES[@]}"
}

# Everything: the program's packages and all the tests'.
tarvimo_install_all() {
    tarvimo_install_packages "${TARVIMO_BUILD_PACKAGES[@]}" "${TARVIMO_FONT_PACKAGES[@]}" \
        "${TARVIMO_TEST_PACKAGES[@]}" "${TARVIMO_PACKAGING_PACKAGES[@]}" \
        "${TARVIMO_X_PACKAGES[@]}" "${TARVIMO_WAYLAND_PACKAGES[@]}" \
        "${TARVIMO_FUSE_PACKAGES[@]}" "${TARVIMO_SANITIZE_PACKAGES[@]}" \
        "${TARVIMO_ANALYSIS_PACKAGES[@]}" "${TARVIMO_VOLUME_PACKAGES[@]}"
}

# Configures and builds one tree: tarvimo_build DIR [cmake options…]
tarvimo_build() {
    local dir=$1
    shift
    cmake -S "$TARVIMO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$dir" --parallel "$(nproc)"
}

TARVIMO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
