#!/usr/bin/env bash
# What making the parts durable costs a job onto a slow medium a reader pulls: a 64 MiB GB 18030
# novel cut by tarvimo_split_once onto write_cache_fs.py (the tests' FUSE medium with a write
# cache, taking about 20 MiB a second), against copying the same bytes there and syncing them
# (`cp SOURCE DEST && sync DEST`), the two alternating round by round. Wall time from start to
# completion of each; the ratio of the medians is printed. Needs root, to mount. See
# bench/README.md.
#
#   bench/pulled_medium.sh [--build DIR] [--work DIR] [--rounds N] [--mib N] [--parts N]
#                          [--rate MIB_PER_SECOND]
#
#   --build DIR   build tree holding (or to receive) the bench programs  [build/bench]
#   --work DIR    folder for the source, the medium's backing folder and its mount point; the
#                 source is reused between runs                           [$TMPDIR/tarvimo-pulled]
#   --rounds N    timed runs of each per round                            [5]
#   --mib N       size of the source                                      [64]
#   --parts N     parts the job cuts it into                              [1000]
#   --rate R      the medium's write rate in MiB a second                 [20]
#
# Exit status: 0 when the target is met, 1 when it is missed, 2 when a run fails.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench"
work="${TMPDIR:-/tmp}/tarvimo-pulled"
rounds=5
mib=64
parts=1000
rate=20
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2 ;;
    --work) work=$2 ;;
    --rounds) rounds=$2 ;;
    --mib) mib=$2 ;;
    --parts) parts=$2 ;;
    --rate) rate=$2 ;;
    *)
        sed -n '2,19p' "$0" >&2
        exit 2
        ;;
    esac
    shift 2
done

# Target: the job at most this share of the copy and sync (per mille).
target=1100

if [ "$(id -u)" -ne 0 ]; then
    echo "pulled_medium.sh needs root to mount write_cache_fs.py" >&2
    exit 2
fi

gen="$build/bench/tarvimo_gen_novel"
once="$build/bench/tarvimo_split_once"
# Always rebuilt, so that the figures are those of the sources as they stand.
echo "Building the bench programs in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIMO_WERROR=ON \
    -DTARVIMO_BUILD_UI=OFF -DBUILD_TESTING=OFF -DTARVIMO_BENCH=ON >/dev/null
cmake --build "$build" --target tarvimo_gen_novel tarvimo_split_once -j2 >/dev/null

mkdir -p "$work"
src="$work/novel-gb18030-${mib}m.txt"
if [ ! -s "$src.units" ] || [ "$(stat -c %s "$src" 2>/dev/null || echo -1)" != $((mib * 1024 * 1024)) ]; then
    echo "Generating $src"
    "$gen" --encoding gb18030 --mib "$mib" --out "$src" | awk '{print $3}' >"$src.units"
fi
chars=$((($(cat "$src.units") + parts - 1) / parts))

backing="$work/backing"
volume="$work/volume"
log="$work/last-run.txt"
rm -rf "$backing"
mkdir -p "$backing" "$volume"
/usr/bin/python3 -I "$root/tests/volumes/write_cache_fs.py" --mib-per-second "$rate" \
    "$backing" "$volume" >"$work/fs.out" 2>"$work/fs.err" &
daemon=$!
trap 'umount -l "$volume" 2>/dev/null || true; kill $daemon 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    grep -q ready "$work/fs.out" 2>/dev/null && break
    sleep 0.1
done
grep -q ready "$work/fs.out" || {
    echo "write_cache_fs.py did not mount:" >&2
    cat "$work/fs.err" >&2
    exit 2
}

# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

# Removed through the medium, which forgets what it cached of them.
empty_medium() {
    rm -rf "$volume/out" "$volume/copy.txt"
    mkdir "$volume/out"
}

# The sync takes the file: a plain `sync` asks nothing of a FUSE medium served by libfuse 2,
# so the copy's bytes would stay in the medium's cache. Called through timed:
# shellcheck disable=SC2317
copy_and_sync() { cp "$src" "$volume/copy.txt" && sync "$volume/copy.txt"; }

# One untimed run that proves the job completes there and its parts are the reference cutter's.
empty_medium
timed "$once" --source "$src" --folder "$volume/out" --base part --chars "$chars" --verify
made=$(sed -n 's/.*parts=\([0-9]*\).*/\1/p' "$log")

echo "Work folder $work; $rounds rounds; $(nproc) cores; medium at $rate MiB/s"
job_times=() copy_times=()
for ((round = 1; round <= rounds; round++)); do
    # The two take each place in the order in turn.
    for who in $( ((round % 2)) && echo job copy || echo copy job); do
        empty_medium
        if [ "$who" = job ]; then
            timed "$once" --source "$src" --folder "$volume/out" --base part --chars "$chars"
            job_times+=("$elapsed_us")
        else
            timed copy_and_sync
            copy_times+=("$elapsed_us")
        fi
    done
done
empty_medium

job_median=$(printf '%s\n' "${job_times[@]}" | median)
copy_median=$(printf '%s\n' "${copy_times[@]}" | median)
ratio=$(awk -v j="$job_median" -v c="$copy_median" 'BEGIN {printf "%.3f", j / c}')
verdict=met
missed=0
awk -v r="$ratio" -v t="$target" 'BEGIN {exit !(r * 1000 <= t)}' || {
    verdict=MISSED
    missed=1
}

echo
echo "== $mib MiB GB 18030 novel onto a medium with a write cache, $rate MiB/s"
echo "   source $(stat -c %s "$src") bytes; $chars characters a part -> $made parts"
echo "   job        ms: $(printf '%s\n' "${job_times[@]}" | awk '{printf "%.0f ", $1 / 1000}')"
echo "   cp && sync ms: $(printf '%s\n' "${copy_times[@]}" | awk '{printf "%.0f ", $1 / 1000}')"
awk -v j="$job_median" -v c="$copy_median" -v r="$ratio" -v t="$target" -v v="$verdict" 'BEGIN {
    printf "   median job %.1f ms, cp && sync %.1f ms: ratio %s (target <= %.2f, %s)\n",
        j / 1000, c / 1000, r, t / 1000, v }'
exit $missed
