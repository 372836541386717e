#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the console and kelvarin-banco (nothing of the tests or the
# benchmarks: scripts/run-tests.sh builds those), creates an empty station database beside the
# console when there is none, and starts the console with the arguments given (--help lists them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVARIN_BUILD_DIR:-$root/build}"
KELVARIN_TARGETS="kelvarin kelvarin-banco" "$root/scripts/setup.sh"
bin="$build/bin"
# The folder beside the console is the one both programs use once it exists.
if [ ! -f "$bin/Banco/kelvarin.db" ]; then
    mkdir -p "$bin/Banco"
    "$bin/kelvarin-banco" init
fi
# Port 200 is a privileged port: give the console just the right to bind it.
if [ "$(id -u)" -ne 0 ] && ! getcap "$bin/kelvarin" | grep -q cap_net_bind_service; then
    echo "Granting $bin/kelvarin the right to listen on port 200 (setcap, asks for sudo)"
    sudo setcap 'cap_net_bind_service=+ep' "$bin/kelvarin" || echo "setcap failed: the console will report that port 200 cannot be opened"
fi
exec "$bin/kelvarin" "$@"
