#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
# The test command's fuzzing: about 8 s a format, two minutes in all.
exec "$(dirname "$0")/fuzz.sh" 8 "$@"
