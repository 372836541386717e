#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages with debian/ (dpkg-buildpackage -us -uc -b, from a clean copy of the
# tree): kelvarin (the console and kelvarin-banco), kelvarin-agent (the station agent and its
# service) and their -dbgsym debug symbols, into build/packages/, and checks them with lintian.
# When scripts/build-windows-agent.sh is there, it builds the Windows agent too, and its .msi
# goes beside the .deb files (KELVARIN_PACKAGES_DIR tells it the folder; an .msi it leaves in the
# build folder instead is copied there).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVARIN_BUILD_DIR:-$root/build}"
packages="$build/packages"

# The build tools and Build-Depends (debian/control) the machine lacks.
KELVARIN_NO_BUILD=1 "$root/scripts/setup.sh"
"$root/tests/packaging/build-packages.sh" "$root" "$packages" "$build/package-build"
"$root/tests/packaging/tst_packagefiles.sh" lintian "$root" "$packages"

windows="$root/scripts/build-windows-agent.sh"
if [ -x "$windows" ]; then
    KELVARIN_PACKAGES_DIR="$packages" "$windows"
    find "$build" -path "$packages" -prune -o -name '*.msi' -newer "$windows" -type f -print0 \
        | xargs -0 -r cp -t "$packages"
fi
ls -l "$packages"
