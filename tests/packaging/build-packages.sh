#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages (debian/, dpkg-buildpackage) from a copy of the source tree and puts
# the .deb files, debug-symbol packages included, into OUT_DIR.
# Usage: build-packages.sh SOURCE_DIR OUT_DIR [WORK_DIR]
# The copy holds what a fresh clone would (tests/support/copy-source-tree.sh), so a build folder
# inside the tree never reaches the package. WORK_DIR (default: a new
# temporary folder) is where the copy is built; the reproducibility test builds in two.
set -euo pipefail
source_dir="$(cd "${1:?usage: build-packages.sh SOURCE_DIR OUT_DIR [WORK_DIR]}" && pwd)"
out="${2:?usage: build-packages.sh SOURCE_DIR OUT_DIR [WORK_DIR]}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="${3:-$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-deb.XXXXXX")}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

version="$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)"
tree="$work/kelvarin-$version"
rm -rf "$tree"
mkdir -p "$tree"
"$(dirname "$0")/../support/copy-source-tree.sh" "$source_dir" "$tree"

rm -f "$out"/*.deb "$out"/*.ddeb
log="$work/dpkg-buildpackage.log"
if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -us -uc -b >"$log" 2>&1); then
    tail -n 80 "$log"
    echo "dpkg-buildpackage failed (whole log: $log)"
    exit 1
fi
mv "$work"/*.deb "$out"/
rm -rf "$tree"
ls -l "$out"
for package in kelvarin kelvarin-agent kelvarin-dbgsym kelvarin-agent-dbgsym; do
    ls "$out"/"$package"_*.deb >/dev/null 2>&1 || { echo "no $package package was made"; exit 1; }
done
