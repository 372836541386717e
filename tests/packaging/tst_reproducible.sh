#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the packages a second time, in another folder, later and with another umask and time
# zone, and checks every .deb (debug symbols included) is the same, byte for byte, as the first
# build's. Usage: tst_reproducible.sh SOURCE_DIR FIRST_PACKAGES WORK_DIR
set -euo pipefail
source_dir="${1:?source folder}"
first="$(cd "${2:?folder of the first packages}" && pwd)"
work="${3:?work folder}"

fail() {
    echo "FAIL: $*"
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
second="$work/packages"
(umask 0002 && TZ=America/Sao_Paulo LC_ALL=C.UTF-8 \
    "$(dirname "$0")/build-packages.sh" "$source_dir" "$second" "$work/build") >"$work/build.log" 2>&1 \
    || { cat "$work/build.log"; fail "the second build failed"; }

status=0
for deb in "$first"/*.deb; do
    name="$(basename "$deb")"
    [ -f "$second/$name" ] || fail "the second build made no $name"
    if cmp -s "$deb" "$second/$name"; then
        echo "same: $name"
        continue
    fi
    status=1
    echo "DIFFERENT: $name"
    # Which member differs, to start looking.
    mkdir -p "$work/x/$name/first" "$work/x/$name/second"
    dpkg-deb -R "$deb" "$work/x/$name/first"
    dpkg-deb -R "$second/$name" "$work/x/$name/second"
    diff -r "$work/x/$name/first" "$work/x/$name/second" | head -20 || true
done
[ "$(ls "$first"/*.deb | wc -l)" -eq "$(ls "$second"/*.deb | wc -l)" ] || fail "the builds made different sets of packages"
[ "$status" -eq 0 ] || fail "the packages above differ between the two builds"
rm -rf "$work"
echo "PASS: both builds gave identical packages"
