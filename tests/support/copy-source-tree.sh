#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copies the source tree as a fresh clone of it would hold it: the files git knows (tracked and
# new ones, none that .gitignore leaves out, so no build folder), into a new folder.
# Usage: copy-source-tree.sh SOURCE_DIR TARGET_DIR
set -euo pipefail
source_dir="$(cd "${1:?usage: copy-source-tree.sh SOURCE_DIR TARGET_DIR}" && pwd)"
target="${2:?usage: copy-source-tree.sh SOURCE_DIR TARGET_DIR}"
mkdir -p "$target"
cd "$source_dir"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard
else
    find . -path './build*' -prune -o -type f -print0
fi | while IFS= read -r -d '' file; do
    # A file deleted but not yet committed is in git's list and not on disk.
    [ -e "$file" ] && printf '%s\0' "$file"
done | xargs -0 cp --parents -t "$target"
