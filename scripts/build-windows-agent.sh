#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Windows agent (kelvarin-agent.exe, MinGW-w64) and its installer (kelvarin-agent.msi, wixl)
# into build/windows/, with the project's version. Needs g++-mingw-w64-x86-64-posix and wixl
# (scripts/debian-packages.txt).
# Usage: scripts/build-windows-agent.sh [output folder]     (default: build/windows)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/build/windows}"
work="${KELVARIN_WINDOWS_BUILD_DIR:-$root/build/windows-agent-script}"
version="$(sed -n 's/^project(Kelvarin VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || { echo "build-windows-agent: no project VERSION in CMakeLists.txt" >&2; exit 1; }
for tool in x86_64-w64-mingw32-g++-posix wixl; do
    command -v "$tool" >/dev/null || { echo "build-windows-agent: $tool is missing (scripts/debian-packages.txt)" >&2; exit 1; }
done

cmake -S "$root/agent/windows" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKELVARIN_VERSION="$version" >/dev/null
cmake --build "$work" -j "$(nproc)"
mkdir -p "$out"
cp "$work/kelvarin-agent.exe" "$out/kelvarin-agent.exe"
rm -f "$out/kelvarin-agent.msi"
# wixl takes a file's Source only relative to where it runs.
(cd "$out" && wixl -a x64 -D Version="$version" -D AgentExe=kelvarin-agent.exe \
    -o kelvarin-agent.msi "$root/packaging/windows/kelvarin-agent.wxs")
[ -s "$out/kelvarin-agent.msi" ] || { echo "build-windows-agent: wixl made no MSI" >&2; exit 1; }
echo "$out/kelvarin-agent.exe"
echo "$out/kelvarin-agent.msi"
