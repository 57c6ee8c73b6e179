#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
# Installs what is missing, builds everything and runs every test, runs them
# again under the sanitizers, fuzzes the decoding for a while
# (fuzz/run-short.sh), then builds the Debian package and checks it
# (tests/package-check.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh --test
# Line tables only (-g1): a sanitizer's report still names file and line, and
# the builds take a tenth less.
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DBUILD_TESTING=ON -DKOLVATRA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-test -j"$(nproc)"
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
# The suites wait on other programs and the X server more than they compute:
# two a core take 72 s on 2 cores where one a core takes 108 s. Under the
# sanitizers they compute more, and stay at one a core.
(cd build-test && ctest --output-on-failure -j"$((2 * jobs))")

# The same suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DBUILD_TESTING=ON -DKOLVATRA_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
# The soak here looks for memory faults on random paths; the planted faults
# that its length is set by are the plain run's.
(cd build-asan && KOLVATRA_SOAK_COMMANDS=400 ctest --output-on-failure -j"$jobs")

# The decoding fuzzer, in a clang build of its own: kept fault inputs, then
# a few seconds a format.
fuzz/run-short.sh

tests/package-check.sh
