#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
# Runs one Qt Test suite (the command and its arguments) for ctest, passing
# its output on. A suite that passed but skipped a test function, in
# initTestCase or anywhere else, exits 77, which ctest shows as skipped;
# a suite that failed fails, whatever else it skipped.
set -uo pipefail

log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" -eq 0 ] && grep -qE '^SKIP +: [A-Za-z0-9_:]+\(' "$log"; then
    echo "run-suite: passed, but skipped the functions above; reported as skipped"
    exit 77
fi
exit "$status"
