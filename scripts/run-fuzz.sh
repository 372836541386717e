#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the fuzz targets need, builds them with clang-14 (AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/, and runs each for a bounded time on a copy
# of its seed corpus: the corpus in the repository is never written.
# Usage: scripts/run-fuzz.sh [target...]        (default: every target in fuzz/corpus/)
#   FUZZ_SECONDS   seconds per target (default 30; 0 runs only the seed corpus once)
#   KELVARIN_FUZZ_BUILD_DIR   build folder (default build-fuzz/)
# A failing input is kept in build-fuzz/artifacts/ and the script exits non-zero.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVARIN_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"
case "$seconds" in ''|*[!0-9]*) echo "run-fuzz: FUZZ_SECONDS must be a whole number of seconds" >&2; exit 2 ;; esac

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The same package check as scripts/setup.sh, over the build's list and the fuzz list.
missing=()
for list in "$root/scripts/debian-packages.txt" "$root/scripts/debian-packages-fuzz.txt"; do
    while read -r pkg; do
        case "$pkg" in ''|'#'*) continue ;; esac
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done < "$list"
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVARIN_FUZZ=ON -DKELVARIN_TESTS=OFF -DKELVARIN_BENCH=OFF >/dev/null
cmake --build "$build" --target kelvarin-fuzzers -j "$(nproc)"

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
artifacts="$build/artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}"

failed=0
summary=()
for target in "${targets[@]}"; do
    program="$build/bin/$target"
    if [ ! -x "$program" ] || [ ! -d "$root/fuzz/corpus/$target" ]; then
        echo "run-fuzz: no target $target" >&2
        failed=1
        continue
    fi
    corpus="$work/corpus/$target"
    mkdir -p "$corpus"
    cp -R "$root/fuzz/corpus/$target/." "$corpus/"
    if [ "$seconds" -eq 0 ]; then
        bound=(-runs=0)
    else
        bound=(-max_total_time="$seconds")
    fi
    echo "== $target: ${seconds}s"
    log="$work/$target.log"
    status=0
    (cd "$work" && "$program" "${bound[@]}" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
        -dict="$root/fuzz/kelvarin.dict" -artifact_prefix="$artifacts/$target-" "$corpus") >"$log" 2>&1 || status=$?
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    units="$(find "$corpus" -type f | wc -l)"
    if [ "$status" -ne 0 ]; then
        failed=1
        tail -n 60 "$log"
        summary+=("$(printf '%-22s FAILED (exit %s) after %s executions; input kept in %s' "$target" "$status" "${runs:-?}" "$artifacts")")
    else
        summary+=("$(printf '%-22s ok: %s executions, corpus %s inputs' "$target" "${runs:-?}" "$units")")
    fi
done

echo "== fuzz summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
exit "$failed"
