#!/usr/bin/env python3
"""Builds the Debian package of a built tree with cpack, as the README says, into a folder of
its own, and checks what apt would read of it: the version carries the Debian release it was
built on, the dependencies name the libraries as that release's packages call them (found by
dpkg-shlibdeps, not written down for one release) and a Chinese face, and the contents are the
program, its menu entry, its icons and its metainfo.

    package_test.py --build BUILD_TREE --release 13
"""

import argparse
import re
import subprocess
import sys
import tempfile


class Failure(Exception):
    pass


def build_package(tree, folder):
    done = subprocess.run(["cpack", "-G", "DEB", "-B", folder], cwd=tree, capture_output=True,
                          timeout=600)
    if done.returncode != 0:
        raise Failure("cpack failed: " + (done.stdout + done.stderr).decode(errors="replace"))
    found = re.findall(rb"package: (\S+\.deb) generated", done.stdout)
    if len(found) != 1:
        raise Failure(f"cpack made {found}")
    return found[0].decode()


def field(package, name):
    return subprocess.run(["dpkg-deb", "-f", package, name], capture_output=True, check=True,
                          text=True).stdout.strip()


def check(package, debian):
    version = field(package, "Version")
    if not re.fullmatch(r"\d+\.\d\d\+deb" + re.escape(debian), version):
        raise Failure(f"the version {version!r} does not carry Debian {debian}")
    if not package.endswith(f"_{version}_{field(package, 'Architecture')}.deb"):
        raise Failure(f"the file name {package} does not carry the version {version}")
    depends = [alternative.strip() for alternative in field(package, "Depends").split(",")]
    names = {re.match(r"[\w.+-]+", d).group() for d in depends}
    # Debian 13 renamed the libraries whose interface took a 64-bit time_t.
    qt = "t64" if int(debian) >= 13 else ""
    for library in ("libc6", "libstdc++6", f"libqt6core6{qt}", "libqt6gui6", "libqt6widgets6",
                    "libqt6dbus6"):
        if library not in names:
            raise Failure(f"the package does not depend on {library}: {depends}")
    if not any(re.fullmatch(r"libicu\d+( \(.*\))?", d) for d in depends):
        raise Failure(f"the package depends on no ICU: {depends}")
    if "fonts-noto-cjk | fonts-wqy-zenhei" not in depends:
        raise Failure(f"the package depends on no Chinese face: {depends}")
    listing = subprocess.run(["dpkg-deb", "-c", package], capture_output=True, check=True,
                             text=True).stdout
    paths = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
    for path in ("/usr/bin/tarvimo", "/usr/share/applications/tarvimo.desktop",
                 "/usr/share/metainfo/tarvimo.metainfo.xml",
                 "/usr/share/icons/hicolor/48x48/apps/tarvimo.png",
                 "/usr/share/icons/hicolor/256x256/apps/tarvimo.png"):
        if path not in paths:
            raise Failure(f"the package holds no {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="a configured and built tree")
    parser.add_argument("--release", required=True, help="the Debian release it is built on")
    args = parser.parse_args()
    try:
        with tempfile.TemporaryDirectory(prefix="tarvimo-package-") as folder:
            check(build_package(args.build, folder), args.release)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
