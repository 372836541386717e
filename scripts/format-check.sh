#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a tracked C++ file is not formatted as .clang-format says, or does not carry the
# project's licence line; prints the files.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
formatter="${CLANG_FORMAT:-clang-format}"
if ! command -v "$formatter" >/dev/null 2>&1; then
    echo "format-check: $formatter not found (Debian package clang-format)" >&2
    exit 2
fi
bad=()
unlicensed=()
while IFS= read -r -d '' file; do
    if ! "$formatter" --dry-run --Werror "$file" >/dev/null 2>&1; then
        bad+=("$file")
    fi
    head -n 1 "$file" | grep -qx '// SPDX-License-Identifier: GPL-3.0-or-later' || unlicensed+=("$file")
done < <(git ls-files -z -- '*.cpp' '*.h')
if [ ${#unlicensed[@]} -gt 0 ]; then
    echo "format-check: these files lack the first line // SPDX-License-Identifier: GPL-3.0-or-later:" >&2
    printf '  %s\n' "${unlicensed[@]}" >&2
    exit 1
fi
if [ ${#bad[@]} -gt 0 ]; then
    echo "format-check: these files differ from .clang-format (run: clang-format -i FILE):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
echo "format-check: all C++ files formatted"
