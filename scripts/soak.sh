#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
# The long soak: tst_soak against the real program, many runs of many steps,
# each from a fresh program with a seed of its own, in build-test (which
# scripts/test.sh builds; this builds it if it is missing; another build
# folder in KOLVATRA_BUILD_DIR). A fault that
# only a fresh window shows (an empty view copied) is found by the number
# of runs, one deep in a history by their length.
#   scripts/soak.sh [runs] [steps a run]      (default 10 runs of 5000 steps)
# A failing run prints its seed; KOLVATRA_SOAK_SEED=<seed> replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
steps=${2:-5000}
build=${KOLVATRA_BUILD_DIR:-build-test}

if [ ! -f "$build/CMakeCache.txt" ]; then
    scripts/deps.sh --test
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target kolvatra tst_soak >/dev/null

failed=0
for run in $(seq 1 "$runs"); do
    seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
    if KOLVATRA_SOAK_SEED=$seed KOLVATRA_SOAK_COMMANDS=$steps \
            tests/x11-session.sh -- "$build/tests/tst_soak" >"$build/soak-$seed.log" 2>&1; then
        echo "soak: run $run of $runs, seed $seed: $(grep -oE '[0-9]+ steps in [0-9.]+ s' "$build/soak-$seed.log")"
    else
        failed=$((failed + 1))
        echo "soak: run $run of $runs, seed $seed FAILED, see $build/soak-$seed.log"
        grep -E "FAIL|step [0-9]+ \(seed" "$build/soak-$seed.log" | head -4
    fi
done
echo "soak: $runs runs of $steps steps, $failed failed"
[ "$failed" -eq 0 ]
