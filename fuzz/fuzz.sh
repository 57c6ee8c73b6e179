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
failed=0
total=0
for format in "${formats[@]}"; do
    work="$build/work/$format"
    mkdir -p "$work"
    log="$build/logs/$format.log"
    if ! "$build/decode_fuzzer" "${options[@]}" -max_total_time="$seconds" \
            "$work" "$build/corpus/$format" >"$log" 2>&1; then
        failed=1
        echo "fuzz: $format FAILED, see $log"
        grep -E "ERROR|runtime error|SUMMARY|Test unit written" "$log" | head -8
    fi
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    total=$((total + ${execs:-0}))
    last=$(grep -E "^#[0-9]+" "$log" | tail -1 | grep -oE "cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9a-zA-Z]+" || true)
    printf 'fuzz: %-5s %8s execs in %ss, %s, %s\n' "$format" "${execs:-?}" "$seconds" "${last:-no stats}" \
        "$(ls "$build/artifacts" | wc -l) artifacts so far"
done
echo "fuzz: $total execs in all"
exit $failed
