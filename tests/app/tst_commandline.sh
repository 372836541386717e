#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The three programs' command lines, run as a user runs them: --help and --version print and end
# with 0, a wrong option or a missing value says so on standard error and ends with 2. For the
# console also: none of these opens a socket or a window (traced with strace), and a second copy
# says on standard error which process came forward.
# Usage: tst_commandline.sh BIN_DIR VERSION
# Everything runs in a network namespace of the test's own (loopback only). Exit 77: no namespace
# or no strace here.
set -euo pipefail
bin="$(cd "${1:?usage: tst_commandline.sh BIN_DIR VERSION}" && pwd)"
version="${2:?version}"

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*"
    exit 1
}

if [ -z "${KELVARIN_CLI_INSIDE:-}" ]; then
    command -v unshare >/dev/null || skip "unshare is not installed"
    command -v strace >/dev/null || skip "strace is not installed (Debian package strace)"
    unshare --net --map-root-user true 2>/dev/null || unshare --net true 2>/dev/null \
        || skip "no private network namespace here"
    if unshare --net true 2>/dev/null; then
        exec unshare --net env KELVARIN_CLI_INSIDE=1 "$0" "$@"
    fi
    exec unshare --net --map-root-user env KELVARIN_CLI_INSIDE=1 "$0" "$@"
fi
ip link set lo up 2>/dev/null || true

work="$(mktemp -d)"
first=
running=
# The console strace started, by its process id.
console_pid() { cat /proc/"$first"/task/*/children 2>/dev/null | tr ' ' '\n' | grep -m1 . || true; }
cleanup() {
    # The console first: strace ends with the program it traces.
    [ -z "$first" ] || [ -n "$running" ] || running="$(console_pid)"
    [ -n "$running" ] && kill "$running" 2>/dev/null || true
    [ -n "$first" ] && wait "$first" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# The console's single-instance guard lives in these: private to the test.
mkdir -m 0700 "$work/runtime" "$work/tmp" "$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" XDG_CACHE_HOME="$work/cache"
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 KELVARIN_BANCO="$work/Banco"
strace -f -qq -e trace=none true 2>/dev/null || skip "strace cannot trace here (ptrace not allowed)"

# program | arguments | exit code | stream (out/err) | extended regular expression of the stream
cases='
kelvarin|--help|0|out|^Uso: kelvarin
kelvarin|-h|0|out|--agent-tls-port PORTA
kelvarin|--version|0|out|^kelvarin VERSION$
kelvarin|-V|0|out|^kelvarin VERSION$
kelvarin|--desconhecida|2|err|^kelvarin: opção desconhecida: --desconhecida$
kelvarin|--agent-port|2|err|^kelvarin: --agent-port precisa de um valor \(PORTA\)$
kelvarin|--agent-tls-port|2|err|^kelvarin: --agent-tls-port precisa de um valor
kelvarin|--agent-port 70000|2|err|^kelvarin: --agent-port espera um número de porta
kelvarin|sobra|2|err|^kelvarin: argumento inesperado: sobra$
kelvarin|-style Fusion -reverse --version|0|out|^kelvarin VERSION$
kelvarin-banco|--help|0|out|^Uso: kelvarin-banco
kelvarin-banco|--version|0|out|^kelvarin-banco VERSION$
kelvarin-banco|-V|0|out|^kelvarin-banco VERSION$
kelvarin-banco|--desconhecida|2|err|^kelvarin-banco: Opção desconhecida .desconhecida.\.$
kelvarin-banco|--banco|2|err|^kelvarin-banco: Faltando valor após .--banco.\.$
kelvarin-agent|--help|0|out|^Usage: 
kelvarin-agent|--version|0|out|^kelvarin-agent VERSION$
kelvarin-agent|--unknown|2|err|Unknown option .unknown.
kelvarin-agent|--server|2|err|Missing value after .--server.
'
while IFS='|' read -r program arguments code stream pattern; do
    [ -n "$program" ] || continue
    pattern="${pattern//VERSION/${version//./\\.}}"
    # shellcheck disable=SC2086 # the table's arguments are words
    set -- $arguments
    trace=()
    [ "$program" = kelvarin ] && trace=(strace -f -qq -e trace=socket,connect,bind -o "$work/trace")
    : >"$work/trace"
    status=0
    timeout 30 "${trace[@]}" "$bin/$program" "$@" >"$work/out" 2>"$work/err" || status=$?
    shown="$program $arguments"
    [ "$status" -eq "$code" ] || { cat "$work/out" "$work/err"; fail "$shown: exit code $status, not $code"; }
    grep -Eq -- "$pattern" "$work/$stream" || { cat "$work/out" "$work/err"; fail "$shown: standard $stream lacks /$pattern/"; }
    if [ "$code" -eq 0 ]; then
        [ ! -s "$work/err" ] || { cat "$work/err"; fail "$shown wrote on standard error"; }
    else
        [ ! -s "$work/out" ] || { cat "$work/out"; fail "$shown wrote on standard output"; }
    fi
    if [ -s "$work/trace" ]; then
        cat "$work/trace"
        fail "$shown opened a socket"
    fi
    [ -z "$(find "$XDG_RUNTIME_DIR" "$TMPDIR" "$XDG_CACHE_HOME" -mindepth 1)" ] || fail "$shown left files for the single-instance guard"
    echo "ok: $shown -> $code"
done <<<"$cases"

# The trace does see a console that starts: the same tracing of a real start shows its sockets.
"$bin/kelvarin-banco" init >/dev/null
strace -f -qq -e trace=bind -o "$work/trace" "$bin/kelvarin" --agent-port 0 --agent-tls-port 0 >"$work/first.log" 2>&1 &
first=$!
for _ in $(seq 300); do
    [ -n "$(ls -A "$XDG_RUNTIME_DIR/kelvarin" 2>/dev/null)" ] && grep -q 'bind(' "$work/trace" && break
    sleep 0.1
done
grep -q 'bind(' "$work/trace" || { cat "$work/first.log"; fail "the traced console bound nothing"; }
echo "ok: the traced console binds: $(grep -c 'bind(' "$work/trace") call(s)"
running="$(console_pid)"
[ -n "$running" ] || fail "no console process under strace"

# A second copy: one line on standard error naming the running copy's process, exit code 0.
status=0
timeout 30 "$bin/kelvarin" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || { cat "$work/out" "$work/err"; fail "the second copy ended with $status"; }
expected="Kelvarin já está aberto (processo $running); a janela foi trazida para a frente."
[ "$(cat "$work/err")" = "$expected" ] || { cat "$work/err"; fail "the second copy did not write: $expected"; }
echo "ok: second copy: $expected"
echo "PASS"
