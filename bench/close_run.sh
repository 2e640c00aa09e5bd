#!/usr/bin/env bash
# Shows that ending the program stops a long job quickly wherever its parts go: the built
# program, in a private X server under openbox, is ended by closing its window and by SIGTERM
# in turn at moments spread over long jobs onto the local disk and onto a slow FUSE medium
# (tests/volumes/faulty_fs.py, each write request made slow). Each end is timed until the
# program is gone, and what the job left must be whole parts 1..m and nothing else. Needs root,
# to mount. See bench/README.md.
#
#   sudo bench/close_run.sh [--build DIR] [--local DIR] [--fuse-runs N] [--local-runs N]
#                           [--fuse-mib N] [--local-mib N] [--fuse-chars N] [--local-chars N]
#                           [--write-ms MS]
#
#   --build DIR       build tree holding the program (app/tarvimo)          [build/test]
#   --local DIR       folder whose file system takes the local parts        [the work folder]
#   --fuse-runs N     ends on the FUSE medium                               [30]
#   --local-runs N    ends on the local disk                                [10]
#   --fuse-mib N      source of the jobs onto the medium                    [32]
#   --local-mib N     source of the jobs onto the local disk                [1024]
#   --fuse-chars N    characters a part on the medium                       [60000]
#   --local-chars N   characters a part on the local disk                   [200000]
#   --write-ms MS     the medium's wait before each write request (of up to
#                     128 KiB; 30 ms makes about 4 MB/s)                    [30]
#
# The work folder is a new /tmp/close-run-XXXXXX, removed afterwards. Exit status: 0 when every
# end took at most 3 s and left whole parts only, 1 otherwise, 2 when the run itself failed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/test"
options=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2 ;;
    --local | --fuse-runs | --local-runs | --fuse-mib | --local-mib | --fuse-chars | \
        --local-chars | --write-ms) options+=("$1" "$2") ;;
    *)
        sed -n '2,25p' "$0" >&2
        exit 2
        ;;
    esac
    shift 2
done

program="$build/app/tarvimo"
if [ ! -x "$program" ]; then
    echo "no program at $program: build it with cmake --build $build --target tarvimo" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "close_run.sh needs root to mount the FUSE medium" >&2
    exit 2
fi

work=$(mktemp -d /tmp/close-run-XXXXXX)
# Called through the trap:
# shellcheck disable=SC2317
cleanup() {
    # Left mounted only if the driver was killed outright.
    findmnt -rn -o TARGET | grep "^$work/" | xargs -r -n1 umount -l || true
    rm -rf "$work"
}
trap cleanup EXIT

# A copy, so that a build running meanwhile does not swap the program between runs.
cp "$program" "$work/tarvimo"
echo "Program $program ($(stat -c %y "$program")); work folder $work; $(nproc) cores"
# TMPDIR: the private session's own folder goes into the work folder too.
status=0
TMPDIR="$work" /usr/bin/python3 "$root/bench/close_run.py" --program "$work/tarvimo" \
    --work "$work" "${options[@]}" || status=$?
exit $status
