#!/usr/bin/env bash
# Runs a command in this checkout on a brand-new Debian system of another release, as a new
# user's machine would have it: a minbase system made with debootstrap, the checkout copied
# into it (without its build trees), the command run there as root in a chroot.
#
#   scripts/on-debian.sh SUITE COMMAND [ARGUMENT…]
#
#   scripts/on-debian.sh trixie scripts/test.sh            # every test stage on Debian 13
#   scripts/on-debian.sh bookworm scripts/test.sh --no-e2e # Debian 12, without e2e and volumes
#
# SUITE is a Debian release name (trixie, bookworm). COMMAND runs in the copy's root folder.
# The system is made anew in a folder of its own and removed afterwards; set
# TARVIMO_DEBIAN_DIR to a folder to keep it there and reuse it next time (then it is no longer
# brand-new). TARVIMO_DEBIAN_MIRROR names the Debian registry (http://deb.debian.org/debian).
# Needs root, or sudo, and debootstrap (installed when missing).
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 SUITE COMMAND [ARGUMENT…]" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=TARVIMO_DEBIAN_DIR,TARVIMO_DEBIAN_MIRROR,CI "$0" "$@"
fi
SUITE=$1
shift
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MIRROR=${TARVIMO_DEBIAN_MIRROR:-http://deb.debian.org/debian}

source "$ROOT/scripts/setup.sh"
tarvimo_install_packages debootstrap

if [ -n "${TARVIMO_DEBIAN_DIR:-}" ]; then
    SYSTEM=$TARVIMO_DEBIAN_DIR
    KEEP=1
else
    SYSTEM=$(mktemp -d /var/tmp/tarvimo-debian-"$SUITE".XXXXXX)
    # The system's root, which mktemp keeps to its owner: every user of the system reaches
    # through it, as the tests that drop root's rights do.
    chmod 755 "$SYSTEM"
    KEEP=0
fi

MOUNTED=()
cleanup() {
    local i
    # Innermost first; a mount a test left behind goes with its parent (lazily, if busy).
    for ((i = ${#MOUNTED[@]} - 1; i >= 0; i--)); do
        umount -R "${MOUNTED[i]}" 2>/dev/null || umount -R -l "${MOUNTED[i]}" 2>/dev/null || true
    done
    if [ "$KEEP" -eq 0 ]; then
        # Only once nothing is mounted below it any more, or the host's /dev would go with it.
        if ! grep -q " ${SYSTEM}/" /proc/self/mountinfo; then
            rm -rf --one-file-system "$SYSTEM"
        else
            echo "left $SYSTEM in place: something is still mounted below it" >&2
        fi
    fi
}
trap cleanup EXIT

if [ ! -x "$SYSTEM/usr/bin/apt-get" ]; then
    echo "Making a Debian $SUITE minbase system in $SYSTEM"
    debootstrap --variant=minbase "$SUITE" "$SYSTEM" "$MIRROR" >"$SYSTEM.debootstrap.log" 2>&1 || {
        tail -n 30 "$SYSTEM.debootstrap.log" >&2
        rm -f "$SYSTEM.debootstrap.log"
        exit 1
    }
    rm -f "$SYSTEM.debootstrap.log"
fi
made=$(. "$SYSTEM/etc/os-release" && echo "${VERSION_CODENAME:-}")
if [ "$made" != "$SUITE" ]; then
    echo "$SYSTEM holds Debian $made, not $SUITE" >&2
    exit 1
fi
# No service of the system's own is started by a package installed in the chroot.
if [ ! -e "$SYSTEM/usr/sbin/policy-rc.d" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$SYSTEM/usr/sbin/policy-rc.d"
    chmod +x "$SYSTEM/usr/sbin/policy-rc.d"
fi
cp /etc/resolv.conf "$SYSTEM/etc/resolv.conf" 2>/dev/null || true

mount_in() { # mount_in TARGET MOUNT-ARGUMENTS…
    local target=$SYSTEM$1
    shift
    mkdir -p "$target"
    mount "$@" "$target"
    MOUNTED+=("$target")
}
# The system's root a mount point of its own, as a machine's is: a test that makes a private
# mount namespace (unshare) changes the propagation of /, which only a mount point has.
mount_in / --bind "$SYSTEM"
# Private, so that neither it nor the mounts below it reach the host's own mounts: where / is
# shared (systemd's default), a bind of a folder of it would join its peers.
mount --make-private "$SYSTEM"
mount_in /proc -t proc proc
mount_in /sys --rbind /sys
mount --make-rslave "$SYSTEM/sys"
mount_in /dev --rbind /dev
mount --make-rslave "$SYSTEM/dev"
mount_in /tmp -t tmpfs -o mode=1777 tmpfs
mount_in /run -t tmpfs -o mode=755 tmpfs

# The checkout as it is, less its build trees and history, at the same place for every suite.
# A kept system keeps its build trees too, so that a second run builds only what changed.
COPY=/root/tarvimo
mkdir -p "$SYSTEM$COPY"
find "$SYSTEM$COPY" -mindepth 1 -maxdepth 1 ! -name 'build*' -exec rm -rf {} +
tar -C "$ROOT" --exclude='./build*' --exclude=./.git --exclude=./.cache -cf - . |
    tar -C "$SYSTEM$COPY" -xf -

echo "On Debian $SUITE ($(. "$SYSTEM/etc/os-release" && echo "$PRETTY_NAME")): $*"
# A minbase system has no locale set: the command gets none either.
status=0
chroot "$SYSTEM" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" CI="${CI:-}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c 'cd "$0" && exec "$@"' "$COPY" "$@" || status=$?
exit "$status"
