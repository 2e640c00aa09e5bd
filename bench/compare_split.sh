#!/usr/bin/env bash
# Times the engine's split job against GNU `split -b` on the same sources, in one run: the two
# alternate round by round (same source, same number of parts, same output folder, every part
# file deleted before each run), and the ratio of their median wall times is printed together
# with the engine's peak RSS. Five kinds of text are cut, 256 MiB each into about 2,600 parts.
# With each, the one-thread floor takes turns too (tarvimo_copy_floor --one-pass: the same byte
# ranges read into one buffer and written from it by one thread, no scan, no checks: what one
# writer does here with no other work), and the engine's median is judged against it and
# against split. In the first case three more floors take turns: the job's file work as a
# kernel copy alone, after a reading pass, and with two threads writing, to show how much of
# the engine's time any cutting job of this kind needs here. See bench/README.md.
#
#   bench/compare_split.sh [--build DIR] [--work DIR] [--rounds N] [--mib N] [--rss-mib N]
#                          [--engine PROGRAM] [--against PROGRAM]
#
#   --build DIR   build tree holding (or to receive) the bench programs  [build/bench]
#   --work DIR    folder for the sources and the parts, kept between runs so the sources are
#                 reused; sources and parts share its file system (ext4 or tmpfs: both are
#                 judged)                                                   [$TMPDIR/tarvimo-bench]
#   --rounds N    timed runs of each program per case                      [5]
#   --mib N       size of the large sources                                [256]
#   --rss-mib N   also split one N MiB GB 18030 source once, for its peak RSS only [off]
#   --engine P    time this tarvimo_split_once (an older build, say) instead of the one built
#                 here, for figures before and after a change
#   --against P   also time this tarvimo_split_once (an older build) in the same rounds, and
#                 report the engine's median against its
#
# Exit status: 0 when every target is met, 1 when one is missed, 2 when a run fails.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench"
work="${TMPDIR:-/tmp}/tarvimo-bench"
rounds=5
mib=256
rss_mib=0
engine=
against=
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2 ;;
    --work) work=$2 ;;
    --rounds) rounds=$2 ;;
    --mib) mib=$2 ;;
    --rss-mib) rss_mib=$2 ;;
    --engine) engine=$(realpath "$2") ;;
    --against) against=$(realpath "$2") ;;
    *)
        sed -n '2,28p' "$0" >&2
        exit 2
        ;;
    esac
    shift 2
done

# Targets: engine time at most this share (per mille) of the one-thread floor's and of split's
# for the large sources, of split's for one-character parts, of the other engine's (--against)
# everywhere; peak RSS at most this many KiB.
target_floor=1100
target_split=500
target_one_char=350
target_against=1250
target_rss_kib=$((64 * 1024))

gen="$build/bench/tarvimo_gen_novel"
once=${engine:-"$build/bench/tarvimo_split_once"}
floor="$build/bench/tarvimo_copy_floor"
# Always rebuilt, so that the figures are those of the sources as they stand.
echo "Building the bench programs in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIMO_WERROR=ON \
    -DTARVIMO_BUILD_UI=OFF -DBUILD_TESTING=OFF -DTARVIMO_BENCH=ON >/dev/null
cmake --build "$build" --target tarvimo_gen_novel tarvimo_split_once tarvimo_copy_floor \
    -j2 >/dev/null

mkdir -p "$work"
parts="$work/parts"
log="$work/last-run.txt"
missed=0

# Makes (or reuses) a source: source ENCODING BYTES NAME; sets src and src_units.
source_file() {
    src="$work/$3"
    if [ ! -s "$src.units" ] || [ "$(stat -c %s "$src" 2>/dev/null || echo -1)" != "$2" ]; then
        echo "Generating $src"
        "$gen" --encoding "$1" --bytes "$2" --out "$src" | awk '{print $3}' >"$src.units"
    fi
    src_units=$(cat "$src.units")
}

empty_parts() {
    rm -rf "$parts"
    mkdir "$parts"
    sync
}

# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" "$log"; }

# compare LABEL CHARS_PER_PART TARGET_PER_MILLE SPLIT_SUFFIX_LENGTH [floors]
compare() {
    local label=$1 chars=$2 target=$3 suffix=$4 floors=${5:-}
    local size
    size=$(stat -c %s "$src")

    # One untimed run that also proves every part is the reference cutter's.
    empty_parts
    timed "$once" --source "$src" --folder "$parts" --base part --chars "$chars" --verify
    local count
    count=$(field parts)
    local bytes=$(((size + count - 1) / count))
    empty_parts
    timed split -b "$bytes" -a "$suffix" "$src" "$parts/x"
    local split_count
    split_count=$(find "$parts" -type f | wc -l)

    local engine_times=() split_times=() copy_times=() read_copy_times=() one_pass_times=()
    local two_threads_times=() against_times=()
    local rss=0 round programs=(engine split)
    [ -n "$floors" ] && programs+=(one_pass)
    [ "$floors" = all ] && programs+=(copy read_copy two_threads)
    [ -n "$against" ] && programs+=(against)
    for ((round = 1; round <= rounds; round++)); do
        # Each program takes each place in the order in turn.
        local order=() i
        for ((i = 0; i < ${#programs[@]}; i++)); do
            order+=("${programs[(i + round) % ${#programs[@]}]}")
        done
        local who
        for who in "${order[@]}"; do
            empty_parts
            case $who in
            engine)
                timed "$once" --source "$src" --folder "$parts" --base part --chars "$chars"
                engine_times+=("$elapsed_us")
                local peak
                peak=$(field peak_rss_kib)
                ((peak > rss)) && rss=$peak
                ;;
            split)
                timed split -b "$bytes" -a "$suffix" "$src" "$parts/x"
                split_times+=("$elapsed_us")
                ;;
            against)
                timed "$against" --source "$src" --folder "$parts" --base part --chars "$chars"
                against_times+=("$elapsed_us")
                ;;
            copy)
                timed "$floor" --source "$src" --folder "$parts" --parts "$count"
                copy_times+=("$elapsed_us")
                ;;
            read_copy)
                timed "$floor" --source "$src" --folder "$parts" --parts "$count" --read-first
                read_copy_times+=("$elapsed_us")
                ;;
            one_pass)
                timed "$floor" --source "$src" --folder "$parts" --parts "$count" --one-pass
                one_pass_times+=("$elapsed_us")
                ;;
            two_threads)
                timed "$floor" --source "$src" --folder "$parts" --parts "$count" --two-threads
                two_threads_times+=("$elapsed_us")
                ;;
            esac
        done
    done
    empty_parts

    local engine_median split_median ratio
    engine_median=$(printf '%s\n' "${engine_times[@]}" | median)
    split_median=$(printf '%s\n' "${split_times[@]}" | median)
    ratio=$(awk -v e="$engine_median" -v s="$split_median" 'BEGIN {printf "%.3f", e / s}')
    # Judged against split everywhere, and against the one-thread floor and the other engine
    # where they ran.
    local verdict_time=met verdict_rss=met
    awk -v r="$ratio" -v t="$target" 'BEGIN {exit !(r * 1000 <= t)}' || {
        verdict_time=MISSED
        missed=1
    }
    local one_median=0 judged_floor=0 verdict_floor=met
    if [ -n "$floors" ]; then
        one_median=$(printf '%s\n' "${one_pass_times[@]}" | median)
        judged_floor=$(awk -v e="$engine_median" -v f="$one_median" 'BEGIN {printf "%.3f", e / f}')
        awk -v r="$judged_floor" -v t="$target_floor" 'BEGIN {exit !(r * 1000 <= t)}' || {
            verdict_floor=MISSED
            missed=1
        }
    fi
    ((rss <= target_rss_kib)) || {
        verdict_rss=MISSED
        missed=1
    }

    echo
    echo "== $label"
    echo "   source $size bytes, $src_units characters; $chars per part -> $count parts" \
        "(split -b $bytes -> $split_count files)"
    echo "   engine ms: $(printf '%s\n' "${engine_times[@]}" | awk '{printf "%.0f ", $1 / 1000}')"
    echo "   split  ms: $(printf '%s\n' "${split_times[@]}" | awk '{printf "%.0f ", $1 / 1000}')"
    awk -v e="$engine_median" -v s="$split_median" -v r="$ratio" 'BEGIN {
            printf "   median engine %.1f ms, split %.1f ms: ratio %s\n", e / 1000, s / 1000, r }'
    awk -v r="$ratio" -v t="$target" -v v="$verdict_time" 'BEGIN {
            printf "   engine %s x split (target <= %.2f, %s)\n", r, t / 1000, v }'
    if [ -n "$floors" ]; then
        echo "   floor  ms: $(printf '%s\n' "${one_pass_times[@]}" | awk '{printf "%.0f ", $1 / 1000}')"
        awk -v f="$one_median" -v j="$judged_floor" -v s="$split_median" -v t="$target_floor" \
            -v v="$verdict_floor" 'BEGIN {
            printf "   floor, one pass through the buffer, one thread, no scan: median %.1f ms (%.3f x split); engine %s x floor (target <= %.2f, %s)\n",
                f / 1000, f / s, j, t / 1000, v }'
    fi
    echo "   engine peak RSS $((rss / 1024)) MiB ($rss KiB; target <= 64 MiB, $verdict_rss)"
    if [ -n "$against" ]; then
        local against_median
        against_median=$(printf '%s\n' "${against_times[@]}" | median)
        echo "   other  ms: $(printf '%s\n' "${against_times[@]}" | awk '{printf "%.0f ", $1 / 1000}')"
        local verdict_against=met
        awk -v e="$engine_median" -v a="$against_median" -v t="$target_against" \
            'BEGIN {exit !(e / a * 1000 <= t)}' || {
            verdict_against=MISSED
            missed=1
        }
        awk -v e="$engine_median" -v a="$against_median" -v t="$target_against" \
            -v v="$verdict_against" 'BEGIN {
            printf "   median engine %.1f ms, the other engine %.1f ms: %.3f x (target <= %.2f, %s)\n",
                e / 1000, a / 1000, e / a, t / 1000, v }'
    fi
    if [ "$floors" = all ]; then
        local name times floor_median
        for name in copy read_copy two_threads; do
            local -n times=${name}_times
            floor_median=$(printf '%s\n' "${times[@]}" | median)
            awk -v f="$floor_median" -v s="$split_median" -v n="$name" 'BEGIN {
                what["copy"] = "kernel copy of the pieces only   "
                what["read_copy"] = "reading once, then kernel copy   "
                what["two_threads"] = "two threads reading and writing  "
                printf "   floor, %s median %.1f ms: %.3f x split\n", what[n], f / 1000, f / s }'
        done
    fi
}

echo "Work folder $work ($(stat -f -c %T "$work")); $rounds rounds; $(nproc) cores"

# The kinds of text, by the generator's names: a novel of GB2312 hanzi; one where a fifth of the
# hanzi are GBK's outside GB2312; GB 18030 with digits or Latin letters between hanzi every few
# characters; the first novel in UTF-8 and in UTF-16LE.
kinds=(gb18030 gbk mixed utf8 utf16le)
declare -A kind_label=(
    [gb18030]="GB2312 novel in GB 18030"
    [gbk]="novel with GBK hanzi outside GB2312"
    [mixed]="GB 18030, digits and Latin between hanzi"
    [utf8]="novel in UTF-8"
    [utf16le]="novel in UTF-16LE"
)
floors=all
for kind in "${kinds[@]}"; do
    source_file "$kind" $((mib * 1024 * 1024)) "novel-$kind-${mib}m.txt"
    compare "$mib MiB ${kind_label[$kind]}, about 2,600 parts" $(((src_units + 2599) / 2600)) \
        $target_split 3 $floors
    floors=one
done

source_file ascii 32767 "novel-ascii-32767.txt"
compare "32,767 one-character parts (split -b 1 -a 5)" 1 $target_one_char 5

if ((rss_mib > 0)); then
    source_file gb18030 $((rss_mib * 1024 * 1024)) "novel-gb18030-${rss_mib}m.txt"
    empty_parts
    timed "$once" --source "$src" --folder "$parts" --base part \
        --chars $(((src_units + 2599) / 2600)) --verify
    rss=$(field peak_rss_kib)
    empty_parts
    echo
    echo "== $rss_mib MiB GB 18030, one run: $(field parts) parts in $(field wall_ms) ms," \
        "engine peak RSS $((rss / 1024)) MiB ($rss KiB)"
    ((rss <= target_rss_kib)) || missed=1
fi

exit $missed
