#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The include-circle check on small trees made here: a header and a source that include each other
# across two units is found, a chain without a way back is not, and a .h/.cpp pair counts as one unit.
set -euo pipefail
script="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/core" "$tree/ui"
printf '#pragma once\n#include "core/B.h"\n' > "$tree/core/A.h"
printf '#pragma once\n' > "$tree/core/B.h"
printf '#include "core/B.h"\n#include "core/A.h"\n' > "$tree/core/B.cpp"
printf '#include "core/A.h"\n' > "$tree/ui/C.cpp"

if out="$(python3 "$script" "$tree" core ui)"; then
    echo "FAIL: a circle through B.cpp was not found"; exit 1
fi
case "$out" in
*"core/A -> core/B -> core/A"*) ;;
*) echo "FAIL: unexpected report: $out"; exit 1 ;;
esac

# B.cpp no longer includes A.h: a chain, no circle.
printf '#include "core/B.h"\n' > "$tree/core/B.cpp"
out="$(python3 "$script" "$tree" core ui)" || { echo "FAIL: a chain reported as a circle: $out"; exit 1; }
echo "include-cycles self-test passed"
