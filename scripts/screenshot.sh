#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the README's screenshot: the console with a few stations, on a throw-away database,
# under Xvfb. Usage: scripts/screenshot.sh [output.png]   (default docs/screenshot.png)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVARIN_BUILD_DIR:-$root/build}"
bin="$build/bin"
out="${1:-$root/docs/screenshot.png}"

for program in "$bin/kelvarin" "$bin/kelvarin-banco"; do
    if [ ! -x "$program" ]; then
        echo "screenshot: $program is missing; build first (scripts/setup.sh)" >&2
        exit 1
    fi
done
if ! command -v xvfb-run >/dev/null; then
    echo "screenshot: xvfb-run is missing (Debian package xvfb)" >&2
    exit 1
fi

work="$(mktemp -d /tmp/kelvarin-demo.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# A copy under a name of its own: a console the user has running does not stop it (one copy
# per title), and its database is the Banco/ beside it.
cp "$bin/kelvarin" "$work/kelvarin-demo"
"$bin/kelvarin-banco" --banco "$work/Banco" init >/dev/null
cat > "$work/estacoes.csv" <<'CSV'
NOME,HOST,IP,MACADRESS
RECEPCAO,recepcao-01,192.168.0.11,00:1A:2B:3C:4D:01
FINANCEIRO,financeiro-01,192.168.0.12,00:1A:2B:3C:4D:02
COMPRAS,compras-01,192.168.0.13,00:1A:2B:3C:4D:03
DIRETORIA,diretoria-01,192.168.0.14,00:1A:2B:3C:4D:04
ESTOQUE,estoque-01,192.168.0.15,00:1A:2B:3C:4D:05
CSV
"$bin/kelvarin-banco" --banco "$work/Banco" import "$work/estacoes.csv" >/dev/null

# The console saves itself 6 s after start (past the splash period) and quits; port 0 keeps
# it off the real agent port.
export KELVARIN_SCREENSHOT="$work/console.png"
timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "$work/kelvarin-demo" --agent-port 0
if [ ! -s "$work/console.png" ]; then
    echo "screenshot: the console saved no picture" >&2
    exit 1
fi
mkdir -p "$(dirname "$out")"
cp "$work/console.png" "$out"
echo "screenshot: $out"
