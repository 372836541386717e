#!/usr/bin/env bash
# Builds the two Debian packages, kelvarin (the console and kelvarin-banco) and kelvarin-agent
# (the station agent and its service), into build/packages/, and checks them with lintian.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVARIN_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
"$root/tests/packaging/build-packages.sh" "$build"
"$root/tests/packaging/tst_packagefiles.sh" lintian "$root" "$build/packages"
