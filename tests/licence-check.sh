#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
# Every file in the tree says under which licence it stands: in an SPDX header
# of its own, or, for files that cannot hold a comment, in REUSE.toml.
set -uo pipefail
cd "$(dirname "$0")/.."
command -v git >/dev/null && git rev-parse --git-dir >/dev/null 2>&1 || { echo "not a git checkout"; exit 77; }

# The paths REUSE.toml annotates; a trailing "**" covers a folder.
mapfile -t annotated < <(sed -n '/^path *=/,/\]/p' REUSE.toml | grep -o '"[^"]*"' | tr -d '"')
missing=0
while IFS= read -r f; do
    case "$f" in LICENSES/*) continue ;; esac
    grep -q 'SPDX-License-Identifier:' "$f" 2>/dev/null && continue
    covered=0
    for p in "${annotated[@]}"; do
        if [ "$f" = "$p" ] || { [ "${p%/\*\*}" != "$p" ] && [ "${f#"${p%\*\*}"}" != "$f" ]; }; then
            covered=1
            break
        fi
    done
    [ "$covered" = 1 ] || { echo "no licence statement: $f"; missing=1; }
done < <(git ls-files)
exit "$missing"
