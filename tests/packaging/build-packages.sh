#!/usr/bin/env bash
# Builds both Debian packages from a configured and built tree into BUILD_DIR/packages/.
# Usage: build-packages.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: build-packages.sh BUILD_DIR}" && pwd)"
rm -f "$build"/packages/*.deb
(cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$build/packages" >"$build/packages-cpack.log" 2>&1) \
    || { cat "$build/packages-cpack.log"; exit 1; }
ls -l "$build"/packages/*.deb
for package in kelvarin kelvarin-agent; do
    ls "$build"/packages/"$package"_*.deb >/dev/null 2>&1 || { echo "no $package package was made"; exit 1; }
done
