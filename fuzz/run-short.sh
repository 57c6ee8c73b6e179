#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
# The test command's fuzzing: 8 s a format, one format a core at a time.
exec "$(dirname "$0")/fuzz.sh" 8 "$@"
