#!/usr/bin/python3
"""A FUSE file system that never answers: every question about it (its attributes, its
size, its entries) waits forever, as a share whose server has gone away does.

    stalled_fs.py MOUNT_POINT

Runs in the foreground until it is killed; killing it releases whoever waits on it. Prints
"ready" on standard output once mounted. Needs
Debian's python3-fusepy, so run it with the system's own Python.
"""

import sys
import threading

import fusepy

# Set by nobody: every handler waits on it for ever.
NEVER = threading.Event()


class Stalled(fusepy.Operations):
    def __call__(self, op, *args):
        # Mounting and unmounting must go through, or the mount would never appear.
        if op == "init":
            print("ready", flush=True)
        if op in ("init", "destroy"):
            return None
        NEVER.wait()
        raise fusepy.FuseOSError(5)  # not reached


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    fusepy.FUSE(Stalled(), sys.argv[1], foreground=True, nothreads=False, fsname="stalled",
                subtype="stalled")


if __name__ == "__main__":
    main()
