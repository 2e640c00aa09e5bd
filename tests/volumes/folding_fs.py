"""A case-insensitive file system over a backing folder, mounted with FUSE, for the volume tests.

It behaves as the kernel's vfat and exfat drivers and SMB/CIFS shares do: a name reaches the file
whose name it equals once both are case-folded (Unicode full case folding, so full-width and
Cyrillic letters fold too), a new file keeps the case it was created with, and every spelling of
one file answers with the same inode number (use_ino: the backing file's own). As vfat does, a
long ASCII name also answers to an 8.3 short name (BOOKSH~1.TXT for Bookshelf.txt); here the
~N follow the long names' sorted order, where vfat numbers them as the files are created. Only
what whole split jobs and the tests' own checks use is served.

    /usr/bin/python3 folding_fs.py BACKING MOUNTPOINT

Stays in the foreground until unmounted; prints "ready" on standard output once mounted.
"""

import errno
import os
import sys

import fusepy  # Debian's python3-fusepy

# Run isolated (python3 -I), which leaves this folder off the module path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from passthrough_fs import Passthrough  # noqa: E402


def error(number):
    return fusepy.FuseOSError(number)


SHORT_CHARS = set("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'()-@^_`{}~")


def short_basis(name):
    """The six-letter stem and extension of the short name vfat gives a long ASCII name; None
    for a name that is 8.3 already (its short name is itself in capitals) or not ASCII."""
    if not name.isascii() or name in (".", ".."):
        return None
    stem, dot, ext = name.rpartition(".")
    if not dot:
        stem, ext = name, ""
    if 1 <= len(stem) <= 8 and len(ext) <= 3 and all(
            c in SHORT_CHARS for c in (stem + ext).upper()):
        return None
    def short(text, size):
        text = text.upper().replace(" ", "").replace(".", "")
        return "".join(c if c in SHORT_CHARS else "_" for c in text)[:size]
    return short(stem, 6), short(ext, 3)


class FoldingFs(Passthrough):

    # --- names ---

    def entry(self, folder, name):
        """The backing name in folder that name folds to, or whose short name it is; or None."""
        key = name.casefold()
        names = sorted(os.listdir(folder))
        for candidate in names:
            if candidate.casefold() == key:
                return candidate
        taken = {}
        for candidate in names:
            basis = short_basis(candidate)
            if basis is not None:
                taken[basis] = taken.get(basis, 0) + 1
                stem, ext = basis
                alias = f"{stem}~{taken[basis]}" + (f".{ext}" if ext else "")
                if alias.casefold() == key:
                    return candidate
        return None

    def real(self, path):
        """The backing path of an existing file or folder."""
        real = self.backing
        for name in path.split("/"):
            if name:
                found = self.entry(real, name)
                if found is None:
                    raise error(errno.ENOENT)
                real = os.path.join(real, found)
        return real

    def new_path(self, path):
        """The backing path for creating path: the existing file if a spelling of it exists."""
        folder, _, name = path.rpartition("/")
        real_folder = self.real(folder)
        found = self.entry(real_folder, name)
        return os.path.join(real_folder, found if found is not None else name)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    backing, mountpoint = sys.argv[1], sys.argv[2]
    # No attribute or name cache: each spelling is looked up afresh, as one in-kernel inode
    # would be seen by every spelling.
    fusepy.FUSE(FoldingFs(backing), mountpoint, foreground=True, nothreads=True, use_ino=True,
                attr_timeout=0, entry_timeout=0, negative_timeout=0,
                fsname="tarvimo-folding")


if __name__ == "__main__":
    main()
