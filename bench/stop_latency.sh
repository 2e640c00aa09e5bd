#!/usr/bin/env bash
# How long a stop takes to end a job, in each phase of the job: the pass that only counts, the
# pass that writes, and, on a slow FUSE volume of the tests' own (faulty_fs.py, as root), the
# guard's comparison of a look-alike and the writing of parts. Each job is asked to stop once it
# is well into its phase; tarvimo_stop_latency prints the time from the request to the return.
#
#   bench/stop_latency.sh [--build DIR] [--work DIR]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench"
work="${TMPDIR:-/tmp}/tarvimo-stop"
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2 ;;
    --work) work=$2 ;;
    *)
        sed -n '2,8p' "$0" >&2
        exit 2
        ;;
    esac
    shift 2
done

echo "Building the bench programs in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIMO_WERROR=ON \
    -DTARVIMO_BUILD_UI=OFF -DBUILD_TESTING=OFF -DTARVIMO_BENCH=ON >/dev/null
cmake --build "$build" --target tarvimo_stop_latency -j2 >/dev/null
latency="$build/bench/tarvimo_stop_latency"

rm -rf "$work"
mkdir -p "$work/out"

# phase LABEL SOURCE FOLDER CHARS DELAY_MS
phase() {
    printf '%-52s ' "$1"
    "$latency" "$2" "$3" part "$4" "$5"
    rm -rf "${3:?}"/part*.txt
}

# A sparse source reads as fast as memory: each phase lasts seconds, not its disk's time.
truncate -s 4G "$work/zeros-4g.txt"
phase "counting pass (4 GiB, one character a part)" "$work/zeros-4g.txt" "$work/out" 1 300
truncate -s 1G "$work/zeros-1g.txt"
phase "writing pass (1 GiB into 200 parts, local disk)" "$work/zeros-1g.txt" "$work/out" \
    $((1024 * 1024 * 1024 / 200)) 300

if [ "$(id -u)" -ne 0 ]; then
    echo "(the FUSE phases need root to mount faulty_fs.py)"
    exit 0
fi
mkdir -p "$work/backing/out" "$work/volume"
/usr/bin/python3 -I "$root/tests/volumes/faulty_fs.py" "$work/backing" "$work/volume" \
    >"$work/fs.out" 2>"$work/fs.err" &
daemon=$!
trap 'umount -l "$work/volume" 2>/dev/null || true; kill $daemon 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    grep -q ready "$work/fs.out" 2>/dev/null && break
    sleep 0.1
done

# A look-alike of a 64 MiB source, compared 64 KiB at a time at about 13 MB/s.
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/book.txt"
cp -p "$work/book.txt" "$work/backing/out/part1.txt"
stat "$work/volume/.tarvimo-plan=read:1:slow5" >/dev/null 2>&1 || true
phase "guard comparing a look-alike (slow FUSE volume)" "$work/book.txt" "$work/volume/out" \
    $((64 * 1024 * 1024)) 300
rm -f "$work/backing/out/part1.txt"

# Each write request takes 30 ms; the kernel hands the daemon up to 128 KiB a request, so the
# volume writes about 4 MB/s.
stat "$work/volume/.tarvimo-plan=write:1:slow30" >/dev/null 2>&1 || true
phase "writing pass (slow FUSE volume)" "$work/zeros-1g.txt" "$work/volume/out" \
    $((1024 * 1024 * 1024 / 200)) 300
