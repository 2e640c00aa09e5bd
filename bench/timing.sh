# shellcheck shell=bash disable=SC2154,SC2034
# What the bench scripts time with, sourced by them: each sets log, the file a timed command's
# output goes to.

# Runs a command with its output in $log and sets elapsed_us to its wall time; a command that
# fails ends the script with status 2, its output shown.
timed() {
    local start=$EPOCHREALTIME
    "$@" >"$log" 2>&1 || {
        echo "failed: $*" >&2
        cat "$log" >&2
        exit 2
    }
    local end=$EPOCHREALTIME
    elapsed_us=$((${end/./} - ${start/./}))
}

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
