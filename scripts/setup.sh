#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the missing Debian packages and builds Kelvarin into build/: everything, or only the
# targets KELVARIN_TARGETS names (scripts/run-console.sh builds just the two programs it runs).
# Usage: scripts/setup.sh [extra package list files...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVARIN_BUILD_DIR:-$root/build}"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

lists=("$root/scripts/debian-packages.txt" "$@")
missing=()
for list in "${lists[@]}"; do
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

# KELVARIN_NO_BUILD=1: the packages only (scripts/package.sh builds in a copy of its own).
[ -z "${KELVARIN_NO_BUILD:-}" ] || exit 0

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KELVARIN_CMAKE_ARGS:-}
# shellcheck disable=SC2086 # a list of target names
cmake --build "$build" -j "$(nproc)" ${KELVARIN_TARGETS:+--target $KELVARIN_TARGETS}
