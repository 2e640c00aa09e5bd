#!/usr/bin/env python3
"""Runs the README's two commands against stand-ins for dpkg-query, apt-get, sudo, cmake,
ctest and the analysis script, on a machine where nothing is installed yet, and checks what
each would install, configure, build and run: scripts/run.sh only what building and running
the program needs, and the program alone in Release without tests; scripts/test.sh every
package the tests need, every target, and the tests.

    commands_test.py --scripts DIR
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

# Packages that only the tests, the benchmarks, packaging or the analysis use.
TEST_ONLY = {"python3", "libgtest-dev", "libgmock-dev", "libbenchmark-dev", "dpkg-dev", "file",
             "desktop-file-utils", "appstream", "xvfb", "xauth", "xdotool", "x11-utils",
             "imagemagick", "openbox", "dbus-daemon", "at-spi2-core", "python3-pyatspi",
             "clang", "libclang-rt-dev", "clang-tidy", "cppcheck", "mount", "fuse3",
             "exfatprogs", "exfat-fuse", "ntfs-3g", "python3-fusepy",
             "qt6-gtk-platformtheme", "weston", "qt6-wayland"}
# Packages without which the program cannot be built or shown as it should.
PROGRAM_NEEDS = {"g++", "cmake", "make", "libicu-dev", "qt6-base-dev", "qt6-tools-dev",
                 "qt6-l10n-tools", "qt6-translations-l10n", "fonts-noto-cjk"}

# Each stand-in writes one line to the log: its name and its arguments.
STAND_INS = {
    # Nothing is installed yet.
    "dpkg-query": 'echo "dpkg-query $*" >>"$LOG"; exit 1',
    "apt-get": 'echo "apt-get $*" >>"$LOG"',
    "sudo": 'exec "$@"',
    "ctest": 'echo "ctest $*" >>"$LOG"',
    # A configured tree is a folder; a build of it leaves a program that notes it was run.
    "cmake": '''echo "cmake $*" >>"$LOG"
build=; tree=
while [ $# -gt 0 ]; do
    case $1 in
        -B) tree=$2; shift ;;
        --build) build=$2; shift ;;
    esac
    shift
done
[ -n "$tree" ] && mkdir -p "$tree"
if [ -n "$build" ]; then
    mkdir -p "$build/app"
    printf '#!/bin/sh\\necho "program $0" >>"$LOG"\\n' >"$build/app/tarvimo"
    chmod +x "$build/app/tarvimo"
fi
exit 0''',
}


class Failure(Exception):
    pass


def run_command(scripts, name, *arguments):
    """Runs scripts/NAME with the arguments in a copy of the scripts folder; returns the log's
    lines, split."""
    with tempfile.TemporaryDirectory(prefix="tarvimo-commands-") as root:
        copy = os.path.join(root, "checkout", "scripts")
        os.makedirs(copy)
        for script in ("setup.sh", "run.sh", "test.sh"):
            shutil.copy(os.path.join(scripts, script), copy)
        stand_ins = {**STAND_INS,
                     "static_analysis.sh": 'echo "static_analysis.sh $*" >>"$LOG"'}
        bin_folder = os.path.join(root, "bin")
        os.makedirs(bin_folder)
        for tool, body in stand_ins.items():
            folder = copy if tool == "static_analysis.sh" else bin_folder
            path = os.path.join(folder, tool)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, 0o755)
        log = os.path.join(root, "log")
        open(log, "w").close()
        env = dict(os.environ, LOG=log, PATH=bin_folder + os.pathsep + os.environ["PATH"])
        done = subprocess.run(["bash", os.path.join(copy, name), *arguments], env=env,
                              capture_output=True, timeout=60)
        if done.returncode != 0:
            raise Failure(f"{name} failed: {done.stderr.decode(errors='replace')}")
        # The same for every run: each has a folder of its own.
        with open(log) as f:
            return [shlex.split(line.replace(root, "ROOT")) for line in f if line.strip()]


def installed(calls):
    packages = set()
    for call in calls:
        if call[0] == "apt-get" and "install" in call:
            packages |= {word for word in call[call.index("install") + 1:]
                         if not word.startswith("-")}
    return packages


def configured(calls):
    return [call for call in calls if call[0] == "cmake" and "-S" in call]


def built(calls):
    return [call for call in calls if call[0] == "cmake" and "--build" in call]


def check_run(calls):
    packages = installed(calls)
    if not PROGRAM_NEEDS <= packages:
        raise Failure(f"run.sh does not install {sorted(PROGRAM_NEEDS - packages)}")
    if packages & TEST_ONLY:
        raise Failure(f"run.sh installs what only the tests need: {sorted(packages & TEST_ONLY)}")
    trees = configured(calls)
    if len(trees) != 1:
        raise Failure(f"run.sh configures {len(trees)} trees")
    for option in ("-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"):
        if option not in trees[0]:
            raise Failure(f"run.sh configures without {option}: {trees[0]}")
    builds = built(calls)
    if len(builds) != 1 or "--target" not in builds[0] \
            or builds[0][builds[0].index("--target") + 1:][:1] != ["tarvimo"]:
        raise Failure(f"run.sh does not build the program alone: {builds}")
    if not any(call[0] == "program" for call in calls):
        raise Failure("run.sh does not open the window")


def check_test(calls):
    packages = installed(calls)
    needed = PROGRAM_NEEDS | TEST_ONLY
    if not needed <= packages:
        raise Failure(f"test.sh does not install {sorted(needed - packages)}")
    trees = configured(calls)
    if not trees or "-DTARVIMO_WERROR=ON" not in trees[0] \
            or any("-DBUILD_TESTING=OFF" in tree for tree in trees):
        raise Failure(f"test.sh does not configure the tests with warnings as errors: {trees}")
    if any("--target" in call for call in built(calls)):
        raise Failure("test.sh builds only some targets")
    ran = [call[0] for call in calls]
    # The main configuration, the job's tests under ThreadSanitizer, and the engine under
    # AddressSanitizer with the fuzzers.
    if ran.count("ctest") != 3 or "static_analysis.sh" not in ran:
        raise Failure(f"test.sh runs {ran}, not the three test runs and the analysis")


def check_test_without_e2e(calls, every):
    """test.sh --no-e2e does all that test.sh does, each test run without the e2e and volume
    labels."""
    strip = [call for call in calls if call[0] != "ctest"]
    if strip != [call for call in every if call[0] != "ctest"]:
        raise Failure("test.sh --no-e2e installs, builds or analyses otherwise than test.sh")
    runs = [call for call in calls if call[0] == "ctest"]
    full = [call for call in every if call[0] == "ctest"]
    if len(runs) != len(full) or any(run[-2:] != ["-LE", "e2e|volumes"] or run[:-2] != whole
                                      for run, whole in zip(runs, full)):
        raise Failure(f"test.sh --no-e2e runs {runs}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scripts", required=True, help="the checkout's scripts folder")
    args = parser.parse_args()
    try:
        check_run(run_command(args.scripts, "run.sh"))
        every = run_command(args.scripts, "test.sh")
        check_test(every)
        check_test_without_e2e(run_command(args.scripts, "test.sh", "--no-e2e"), every)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
