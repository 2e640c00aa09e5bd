#!/usr/bin/env bash
# Runs clang-tidy (with the root .clang-tidy) and cppcheck over the program's own sources in
# engine/, ui/ and app/: not the tests, not the benchmarks, not the files the build generates.
# Exits non-zero on the first tool that reports anything.
#
#   scripts/static_analysis.sh BUILD_DIR
#
# BUILD_DIR is a configured and built tree (its compile_commands.json gives each file's flags,
# and the build makes the headers moc generates).
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$1" && pwd)
if [ ! -f "$BUILD/compile_commands.json" ]; then
    echo "$BUILD has no compile_commands.json: configure it with CMake first" >&2
    exit 2
fi
JOBS=$(nproc)

mapfile -t SOURCES < <(cd "$ROOT" && find engine ui app -name '*.cpp' | sort)
if [ "${#SOURCES[@]}" -eq 0 ]; then
    echo "no sources found under $ROOT" >&2
    exit 2
fi

# Each file in its own clang-tidy, as many at once as there are cores; xargs fails when any
# of them does. The counts of warnings suppressed in Qt's and the system's headers are noise.
tidy_one() {
    local out status=0
    out=$(clang-tidy -p "$BUILD" --quiet "$1" 2>&1) || status=$?
    grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' <<<"$out" || true
    return "$status"
}
export -f tidy_one
export BUILD
echo "clang-tidy: ${#SOURCES[@]} files"
(cd "$ROOT" && printf '%s\n' "${SOURCES[@]}" | xargs -P "$JOBS" -I{} bash -c 'tidy_one "$1"' _ {})

# cppcheck reads the same compile commands, cut down to these files.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
python3 - "$BUILD/compile_commands.json" "$WORK/compile_commands.json" "$ROOT" "${SOURCES[@]}" \
    <<'EOF'
import json, os, sys
source, target, root, *files = sys.argv[1:]
wanted = {os.path.join(root, f) for f in files}
with open(source) as f:
    entries = [e for e in json.load(f)
               if os.path.normpath(os.path.join(e["directory"], e["file"])) in wanted]
missing = wanted - {os.path.normpath(os.path.join(e["directory"], e["file"])) for e in entries}
if missing:
    sys.exit("not in the compile commands: " + ", ".join(sorted(missing)))
with open(target, "w") as f:
    json.dump(entries, f)
EOF
# Qt's library file tells it moc's words ("slots"), which cppcheck 2.17 (Debian 13) otherwise
# takes for an unknown macro; that version's note that it bounds its look at branches is no
# finding, and its advice to return a member by reference is wrong for Qt's values (QString),
# which are shared, not copied, and returned by value as Qt's own interfaces return them.
echo "cppcheck: ${#SOURCES[@]} files"
cppcheck --project="$WORK/compile_commands.json" --std=c++20 --library=qt \
    --enable=warning,performance,portability --inline-suppr --error-exitcode=1 \
    --suppress=normalCheckLevelMaxBranches --suppress=returnByReference \
    --cppcheck-build-dir="$WORK" -j "$JOBS" --quiet
echo "static analysis: clean"
