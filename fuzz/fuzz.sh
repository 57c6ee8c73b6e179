#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
# Builds the decoding fuzzer (clang, libFuzzer, address and undefined-
# behaviour sanitizers) in build-fuzz/, writes the seed corpus, replays the
# kept fault inputs, then fuzzes each format for the given number of seconds.
# Prints one line of figures a format; fails on any crash, leak, timeout or
# out-of-memory (the input is kept in build-fuzz/artifacts/).
#   fuzz/fuzz.sh <seconds per format> [format...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?seconds per format}
shift

build=build-fuzz
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -rf "$build/corpus"
QT_QPA_PLATFORM=offscreen "$build/make_corpus" "$build/corpus"
mkdir -p "$build/artifacts" "$build/logs"

# Inputs from 64 KiB decode in milliseconds; a picture its bytes can hold
# stays far below 2 GiB, so a larger allocation is a bomb let through.
options=(-max_len=65536 -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=2048
         -artifact_prefix="$build/artifacts/" -print_final_stats=1)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1

"$build/decode_fuzzer" "${options[@]}" tests/data/fuzz/* >"$build/logs/regressions.log" 2>&1 || {
    tail -40 "$build/logs/regressions.log"
    echo "fuzz: a kept fault input fails again" >&2
    exit 1
}
echo "fuzz: $(ls tests/data/fuzz | wc -l) kept fault inputs replayed"

formats=("$@")
[ ${#formats[@]} -gt 0 ] || formats=($(ls "$build/corpus"))
# libFuzzer runs on one thread, so the formats share the cores between them:
# each still gets its seconds of a core of its own.
jobs=$(nproc)
fuzz_one() {
    local format=$1 work="$build/work/$1" log="$build/logs/$1.log" execs last status=passed
    mkdir -p "$work"
    "$build/decode_fuzzer" "${options[@]}" -max_total_time="$seconds" \
        "$work" "$build/corpus/$format" >"$log" 2>&1 || status=FAILED
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    last=$(grep -E "^#[0-9]+" "$log" | tail -1 | grep -oE "cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9a-zA-Z]+" || true)
    echo "$status ${execs:-0} ${last:-no stats}" >"$build/logs/$format.summary"
}
running=0
for format in "${formats[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    fuzz_one "$format" &
    running=$((running + 1))
done
wait

failed=0
total=0
for format in "${formats[@]}"; do
    read -r status execs last <"$build/logs/$format.summary"
    log="$build/logs/$format.log"
    if [ "$status" != passed ]; then
        failed=1
        echo "fuzz: $format FAILED, see $log"
        grep -E "ERROR|runtime error|SUMMARY|Test unit written" "$log" | head -8
    fi
    total=$((total + execs))
    printf 'fuzz: %-5s %8s execs in %ss, %s\n' "$format" "$execs" "$seconds" "$last"
done
echo "fuzz: $total execs in all, $(ls "$build/artifacts" | wc -l) artifacts, $jobs formats at a time"
exit $failed
