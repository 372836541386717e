#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks one kind of file the packages ship, with the tool Debian checks it with.
# Usage: tst_packagefiles.sh desktop|metainfo|manpages|unit|hardening|lintian SOURCE_DIR PACKAGE_DIR
# Exit 77: the checking tool is not installed here.
set -euo pipefail
mode="${1:?mode}"
source_dir="$(cd "${2:?source folder}" && pwd)"
packages="${3:-}"

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*"
    exit 1
}
need() { command -v "$1" >/dev/null || skip "$1 is not installed (Debian package $2)"; }

case "$mode" in
desktop)
    need desktop-file-validate desktop-file-utils
    desktop-file-validate "$source_dir/packaging/kelvarin.desktop" || fail "the desktop entry is not valid"
    ;;
metainfo)
    need appstreamcli appstream
    appstreamcli validate --no-net --explain "$source_dir/packaging/org.kelvarin.Kelvarin.metainfo.xml" \
        || fail "appstreamcli refuses the metainfo"
    ;;
manpages)
    # The pages as the packages ship them, read by man with its warnings on.
    need man man-db
    tree="$(mktemp -d)"
    trap 'rm -rf "$tree"' EXIT
    for deb in "$packages"/kelvarin_*.deb "$packages"/kelvarin-agent_*.deb; do
        dpkg-deb -x "$deb" "$tree"
    done
    count=0
    for page in "$tree"/usr/share/man/man*/*.gz; do
        warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
        [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
        echo "$(basename "$page"): no warnings"
        count=$((count + 1))
    done
    [ "$count" -eq 3 ] || fail "the packages ship $count man pages, not 3"
    ;;
unit)
    # The agent's service sandbox, as systemd itself rates it: at most 2.0 of 10.
    need systemd-analyze systemd
    unit="$source_dir/agent/kelvarin-agent.service"
    report="$(systemd-analyze security --offline=yes "$unit" 2>&1)" || { echo "$report"; fail "systemd-analyze failed"; }
    score="$(sed -n 's/.*Overall exposure level for kelvarin-agent.service: \([0-9.]*\).*/\1/p' <<<"$report")"
    [ -n "$score" ] || { echo "$report"; fail "no exposure level in the report"; }
    echo "exposure level: $score"
    awk -v score="$score" 'BEGIN { exit !(score <= 2.0) }' || { echo "$report"; fail "exposure $score is above 2.0"; }
    for option in 'CapabilityBoundingSet=$' 'RestartPreventExitStatus=2$' \
        'ConditionPathExists=/etc/kelvarin-agent.conf$' 'RestrictAddressFamilies=AF_INET AF_UNIX AF_NETLINK$'; do
        grep -q "^$option" "$unit" || fail "the unit lacks $option"
    done
    ! grep -Eq '^(User|DynamicUser|PrivateUsers|PrivateNetwork)=' "$unit" \
        || fail "the unit drops root or the network, and reboot or the connection would fail"
    ;;
hardening)
    # Every program was built with Debian's hardening flags: PIE, relro, bind-now, the stack
    # protector, and fortified calls where the program has any.
    need readelf binutils
    tree="$(mktemp -d)"
    trap 'rm -rf "$tree"' EXIT
    for deb in "$packages"/kelvarin_*.deb "$packages"/kelvarin-agent_*.deb; do
        dpkg-deb -x "$deb" "$tree"
    done
    for program in usr/bin/kelvarin usr/bin/kelvarin-banco usr/sbin/kelvarin-agent; do
        binary="$tree/$program"
        [ -x "$binary" ] || fail "$program is not in the packages"
        header="$(readelf -h "$binary")"
        segments="$(readelf -lW "$binary")"
        dynamic="$(readelf -dW "$binary")"
        symbols="$(readelf --dyn-syms -W "$binary")"
        grep -q 'Type: *DYN' <<<"$header" || fail "$program is not position-independent"
        grep -q GNU_RELRO <<<"$segments" || fail "$program has no relro segment"
        grep -Eq 'BIND_NOW|Flags:.* NOW' <<<"$dynamic" || fail "$program is not bound now"
        grep -q __stack_chk_fail <<<"$symbols" || fail "$program has no stack protector"
        echo "$program: PIE, relro, bind-now, stack protector"
        if [ "$program" = usr/bin/kelvarin ]; then
            fortified="$(grep -Eo '__[a-z_]+_chk' <<<"$symbols" | grep -v '^__stack_chk$' || true)"
            [ -n "$fortified" ] || fail "the console calls no fortified function"
            echo "$program: fortified:" $fortified
        fi
    done
    ;;
lintian)
    # Nothing from lintian at --pedantic but the notes docs/admin-guide.md explains, each here.
    need lintian lintian
    # The source package too, made from a fresh copy of the tree (dpkg-source, no compiling).
    source_build="$(mktemp -d)"
    trap 'rm -rf "$source_build"' EXIT
    version="$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)"
    "$source_dir/tests/support/copy-source-tree.sh" "$source_dir" "$source_build/kelvarin-$version"
    (cd "$source_build" && dpkg-source -b "kelvarin-$version" >/dev/null) || fail "dpkg-source could not make the source package"
    output="$(lintian --display-info --pedantic "$source_build"/kelvarin_*.dsc \
        "$packages"/kelvarin_*.deb "$packages"/kelvarin-agent_*.deb 2>&1)" || true
    echo "$output"
    # MACADRESS is the register's column name and "Capturar Mac Adress" the command's name, which the
    # console, the tool's help and its manual show as they are; the agent's service has no init.d
    # script, as it needs systemd's sandbox.
    explained='^I: kelvarin: spelling-error-in-binary Adress Address \[usr/bin/kelvarin(-banco)?\]$'
    explained+='|^I: kelvarin: typo-in-manual-page Adress Address \[usr/share/man/man1/kelvarin-banco.1.gz:[0-9]+\]$'
    explained+='|^I: kelvarin-agent: package-supports-alternative-init-but-no-init.d-script \[lib/systemd/system/kelvarin-agent.service\]$'
    if grep -E '^[EWIPX]: ' <<<"$output" | grep -Ev "$explained"; then
        fail "lintian reports the tags above"
    fi
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "PASS: $mode"
