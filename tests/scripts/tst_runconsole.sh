#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/run-console.sh from a fresh copy of the tree builds the console and kelvarin-banco and
# nothing of tests/ or bench/, and starts the console with the arguments given: here --version,
# which prints and ends without a window.
# Usage: tst_runconsole.sh SOURCE_DIR VERSION WORK_DIR
set -euo pipefail
source_dir="$(cd "${1:?usage: tst_runconsole.sh SOURCE_DIR VERSION WORK_DIR}" && pwd)"
version="${2:?version}"
work="${3:?work folder}"

fail() {
    echo "FAIL: $*"
    exit 1
}

rm -rf "$work"
"$(dirname "$0")/../support/copy-source-tree.sh" "$source_dir" "$work/clone"
build="$work/clone/build"
# The console's single-instance guard and database stay inside the test's folder.
mkdir -m 0700 "$work/runtime" "$work/tmp" "$work/cache"
output="$(cd "$work/clone" && env -u KELVARIN_BUILD_DIR XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" \
    XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=offscreen scripts/run-console.sh --version 2>&1)" \
    || { tail -n 40 <<<"$output"; fail "run-console.sh failed"; }
[ "$(tail -n 1 <<<"$output")" = "kelvarin $version" ] || { tail -n 40 <<<"$output"; fail "the console did not answer --version"; }
[ -x "$build/bin/kelvarin" ] && [ -x "$build/bin/kelvarin-banco" ] || fail "the two programs were not built"
[ -f "$build/bin/Banco/kelvarin.db" ] || fail "no database was made beside the console"

# Nothing of the test suite or the benchmarks: no program, no object file of theirs.
built="$(find "$build/bin" "$build/tests" "$build/bench" \( -name 'tst_*' -o -name 'kelvarin-bench*' -o -name '*.o' \) \
    -type f 2>/dev/null | sed "s|^$build/||" || true)"
if [ -n "$built" ]; then
    head -n 20 <<<"$built"
    fail "run-console.sh built the files above of tests/ or bench/"
fi
ls "$build/bin"
rm -rf "$work"
echo "PASS: run-console.sh built only the console and kelvarin-banco"
