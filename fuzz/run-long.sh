#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
# A longer fuzzing run: 45 s a format, one format a core at a time. The corpus
# each format grows is kept in build-fuzz/work/ for the next run.
exec "$(dirname "$0")/fuzz.sh" "${FUZZ_SECONDS:-45}" "$@"
