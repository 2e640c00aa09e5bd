#!/usr/bin/env bash
# Runs the engine's fuzz targets for longer than their CTest entries do, one after the other,
# under AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   bench/run_fuzzers.sh [--build DIR] [--seconds N | --runs N] [--jobs N] [--plain] [TARGET…]
#
#   --build DIR    build tree configured with clang and -DTARVIMO_FUZZ=ON -DTARVIMO_SANITIZE=ON
#                  (made when missing)                                         [build/fuzz]
#   --seconds N    time each target mutates for                                [600]
#   --runs N       executions each target makes, in place of a time
#   --jobs N       fuzzing processes per target, sharing one corpus            [1]
#   --plain        without the sanitizers, several times faster, in DIR-plain
#   --max-len N    longest input, in place of each target's own
#   TARGET…        request_check_fuzz, cut_scan_fuzz, split_job_fuzz           [all]
#
# New inputs are kept in DIR/tests/fuzz/corpus/TARGET, a crash or failed check in
# DIR/tests/fuzz/TARGET-crash-…; copy an input that found a fault into
# tests/fuzz/corpus/TARGET so every test run replays it.
#
# Exit status: 0 when every target ran clean, 1 when one found something.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/fuzz"
seconds=600
runs=
jobs=1
plain=
max_len_given=
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$(realpath -m "$2"); shift ;;
    --seconds) seconds=$2; shift ;;
    --runs) runs=$2; shift ;;
    --plain) plain=1 ;;
    --max-len) max_len_given=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    -h | --help) sed -n '2,20p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1") ;;
    esac
    shift
done
[ "${#targets[@]}" -gt 0 ] || targets=(request_check_fuzz cut_scan_fuzz split_job_fuzz)

sanitize=ON
if [ -n "$plain" ]; then
    build="$build-plain"
    sanitize=OFF
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTARVIMO_SANITIZE="$sanitize" -DTARVIMO_FUZZ=ON -DTARVIMO_BUILD_UI=OFF -DTARVIMO_WERROR=ON
fi
cmake --build "$build" --target "${targets[@]}" --parallel "$(nproc)"

# split_job_fuzz writes its parts under the temporary folder: in memory where there is one.
[ -w /dev/shm ] && export TMPDIR=/dev/shm
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# One job runs in the foreground; several write their output to fuzz-N.log in DIR/tests/fuzz.
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
status=0
for target in "${targets[@]}"; do
    dir="$build/tests/fuzz"
    mkdir -p "$dir/corpus/$target"
    # As in tests/fuzz/CMakeLists.txt: four boxes of 10 000 characters, or a few KiB of source.
    case "$target" in
    request_check_fuzz) max_len=80100 ;;
    split_job_fuzz) max_len=2048 ;;
    *) max_len=4096 ;;
    esac
    [ -n "$max_len_given" ] && max_len=$max_len_given
    limit=(-max_total_time="$seconds")
    [ -n "$runs" ] && limit=(-runs="$runs")
    echo "== $target: ${runs:-$seconds s}${runs:+ runs}, $jobs job(s)"
    if ! (cd "$dir" && "./$target" "${limit[@]}" "${parallel[@]}" \
        -max_len="$max_len" -timeout=10 -print_final_stats=1 \
        -dict="$root/tests/fuzz/$target.dict" -artifact_prefix="$dir/$target-" \
        "corpus/$target" "$root/tests/fuzz/corpus/$target"); then
        echo "== $target found a fault: see $dir/$target-*" >&2
        status=1
    fi
done
exit "$status"
