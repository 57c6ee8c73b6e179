#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
# The test command. Installs what is missing, builds everything and runs every
# test, runs them again under the sanitizers, fuzzes the decoding for a while
# (fuzz/run-short.sh), then builds the Debian package and checks it
# (tests/package-check.sh).
#
# Every phase runs even when an earlier one failed, except one whose build
# failed; a table of the phases, their results and their seconds ends the
# output, and the exit code is non-zero when any phase failed. How long a
# phase takes is up to the script it calls.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))

deps() { scripts/deps.sh --test; }
# Line tables only (-g1): a sanitizer's report still names file and line, and
# the builds take a tenth less.
build() {
    cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DBUILD_TESTING=ON -DKOLVATRA_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build build-test -j"$(nproc)"
}
# The suites wait on other programs and the X server more than they compute:
# two a core take 72 s on 2 cores where one a core takes 108 s. Under the
# sanitizers they compute more, and stay at one a core.
tests() { cd build-test && ctest --output-on-failure -j"$((2 * jobs))"; }
# The same suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
asan_build() {
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DBUILD_TESTING=ON -DKOLVATRA_SANITIZE=ON >/dev/null
    cmake --build build-asan -j"$(nproc)"
}
# The soak here looks for memory faults on random paths; the planted faults
# that its length is set by are the plain run's.
asan_tests() { cd build-asan && KOLVATRA_SOAK_COMMANDS=400 ctest --output-on-failure -j"$jobs"; }
# The decoding fuzzer, in a clang build of its own: kept fault inputs, then
# a few seconds a format.
fuzz() { fuzz/run-short.sh; }
package() { tests/package-check.sh; }

names=()
results=()
seconds=()

# phase <name> <function> [<phase it needs>]
phase() {
    local name=$1 fn=$2 needs=${3:-} start=$SECONDS rc=0 i
    if [ -n "$needs" ]; then
        for i in "${!names[@]}"; do
            if [ "${names[$i]}" = "$needs" ] && [ "${results[$i]}" != passed ]; then
                names+=("$name"); results+=("not run ($needs failed)"); seconds+=(0)
                echo "=== test.sh: $name not run, $needs failed"
                return
            fi
        done
    fi
    echo "=== test.sh: $name"
    # A subshell of its own, outside any condition, so that errexit holds
    # inside it and its first failing command ends the phase.
    set +e
    (set -e; "$fn")
    rc=$?
    set -e
    names+=("$name")
    if [ "$rc" -eq 0 ]; then results+=(passed); else results+=("FAILED (exit $rc)"); fi
    seconds+=($((SECONDS - start)))
}

phase deps deps
phase build build
phase tests tests build
phase asan-build asan_build
phase asan-tests asan_tests asan-build
phase fuzz fuzz
phase package package

echo
printf '%-12s %-28s %8s\n' phase result seconds
failed=()
for i in "${!names[@]}"; do
    printf '%-12s %-28s %8s\n' "${names[$i]}" "${results[$i]}" "${seconds[$i]}"
    [ "${results[$i]}" = passed ] || failed+=("${names[$i]}")
done
printf '%-12s %-28s %8s\n' all "" "$SECONDS"
if [ ${#failed[@]} -gt 0 ]; then
    echo "test.sh: ${#failed[@]} of ${#names[@]} phases did not pass: ${failed[*]}"
    exit 1
fi
echo "test.sh: all ${#names[@]} phases passed"
