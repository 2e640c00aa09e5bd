#!/usr/bin/env python3
"""The icon is installed at every size of the hicolor theme that desktops look in.

    installed_icons_test.py --install-script BUILD/assets/cmake_install.cmake

Installs the desktop files into a temporary prefix and checks that the desktop entry's icon is
found in share/icons/hicolor/<n>x<n>/apps for every size a desktop asks for, each file a PNG of
exactly its folder's size.
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

# The sizes of the hicolor theme's application folders that menus, task bars, window
# switchers and software centres read.
SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def png_size(path):
    with open(path, "rb") as png:
        header = png.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise ValueError(f"{path} is no PNG")
    return struct.unpack(">II", header[16:24])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--install-script", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tarvimo-icons-") as prefix:
        subprocess.run(["cmake", f"-DCMAKE_INSTALL_PREFIX={prefix}", "-P", args.install_script],
                       check=True, stdout=subprocess.DEVNULL)
        share = os.path.join(prefix, "share")
        with open(os.path.join(share, "applications", "tarvimo.desktop"), encoding="utf-8") as f:
            icon = next(line.split("=", 1)[1].strip() for line in f
                        if line.startswith("Icon="))
        failures = []
        for size in SIZES:
            path = os.path.join(share, "icons", "hicolor", f"{size}x{size}", "apps",
                                f"{icon}.png")
            if not os.path.exists(path):
                failures.append(f"no {path}")
            elif png_size(path) != (size, size):
                failures.append(f"{path} is {png_size(path)}")
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"PASS: {icon} at {', '.join(map(str, SIZES))} px")
    return 0


if __name__ == "__main__":
    sys.exit(main())
