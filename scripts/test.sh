#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then builds
# the Debian package and checks it (tests/package-check.sh), then fuzzes the
# decoding for a while (fuzz/run-short.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh --test
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DKOLVATRA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-test -j"$(nproc)"
(cd build-test && ctest --output-on-failure -j"$(( $(nproc) > 8 ? 8 : $(nproc) ))")
tests/package-check.sh
# The decoding fuzzer, in a clang build of its own: kept fault inputs, then
# a few seconds a format.
fuzz/run-short.sh
