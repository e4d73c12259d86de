#!/usr/bin/env bash
# Runs every fuzz target of a build for a while, in parallel, each on a copy of its seed corpus.
#
#   scripts/fuzz.sh BUILD_DIR SECONDS
#
# BUILD_DIR is a build configured with -DORV_FUZZ=ON (clang; with -DORV_SANITIZE=ON for the
# sanitizers and leak detection). The seed corpora in fuzz/corpus are only read: each target
# works in BUILD_DIR/fuzz-run/<target>/ (corpus/, its log, and any crash, leak or timeout
# input). Exits non-zero when any target found a crash, a leak or a timeout, or did not run.
set -euo pipefail

if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
run_root="$build/fuzz-run"

shopt -s nullglob
targets=()
for exe in "$build"/fuzz/fuzz_*; do
    [ -x "$exe" ] && [ -f "$exe" ] && targets+=("$exe")
done
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz.sh: no fuzz targets in $build/fuzz (configure with -DORV_FUZZ=ON)" >&2
    exit 1
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

pids=()
for exe in "${targets[@]}"; do
    name=$(basename "$exe")
    dir="$run_root/$name"
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    if [ -d "$src/fuzz/corpus/$name" ]; then
        cp -R "$src/fuzz/corpus/$name/." "$dir/corpus/"
    fi
    # One input may take at most 10 s; -detect_leaks checks each new input for leaks.
    "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 \
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" \
        >"$dir/log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    name=$(basename "${targets[$i]}")
    dir="$run_root/$name"
    rc=0
    wait "${pids[$i]}" || rc=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
    cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$dir/log" | tail -n 1 || true)
    corpus=$(find "$dir/corpus" -type f | wc -l)
    artifacts=("$dir"/artifacts/*)
    if [ "$rc" -ne 0 ] || [ ${#artifacts[@]} -gt 0 ]; then
        failed=1
        echo "$name: FAILED (exit $rc) after ${execs:-?} executions, ${cov:-no coverage}; log: $dir/log"
        for a in "${artifacts[@]}"; do echo "    input: $a"; done
        grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz_[a-z]+: property violated)' "$dir/log" |
            head -n 5 | sed 's/^/    /' || true
    else
        echo "$name: ok, ${execs:-?} executions in ${seconds}s, ${cov:-no coverage}, corpus $corpus inputs"
    fi
done
exit "$failed"
