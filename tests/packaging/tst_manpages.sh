#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every command, option and configuration key a program has is in its man page. The lists come
# from the programs themselves: their --help, kelvarin-banco's command dispatch and options and
# the agent's configuration keys in the sources, so a command added to the code but not to the
# help (from which the page is made) fails here too.
# Usage: tst_manpages.sh SOURCE_DIR BIN_DIR MAN_DIR
set -euo pipefail
source_dir="$(cd "${1:?usage: tst_manpages.sh SOURCE_DIR BIN_DIR MAN_DIR}" && pwd)"
bin="$(cd "${2:?bin folder}" && pwd)"
man_dir="$(cd "${3:?man page folder}" && pwd)"

fail() {
    echo "FAIL: $*"
    exit 1
}
missing=0
# The page's text with roff's escapes and fonts taken out.
page_text() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(em/-/g' "$1"; }
expect() {
    local page="$1" what="$2" word="$3"
    if ! grep -qF -- "$word" <<<"$(page_text "$man_dir/$page")"; then
        echo "missing from $page: $what $word"
        missing=1
    fi
}
help_options() { "$bin/$1" --help | grep -Eo -- '(^|[ ,])--[a-z][a-z0-9-]*' | sed 's/^[ ,]*//' | sort -u; }

export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8

# kelvarin: its options (the help is made from its table of options).
count=0
for option in $(help_options kelvarin); do
    expect kelvarin.1 option "$option"
    count=$((count + 1))
done
[ "$count" -ge 4 ] || fail "kelvarin --help shows only $count options"

# kelvarin-banco: the commands it dispatches and the options it parses, as the code has them.
banco_source="$source_dir/tools/BancoTool.cpp"
commands="$(grep -Eo 'command == QLatin1String\("[a-z-]+"\)' "$banco_source" | sed 's/.*("\(.*\)")/\1/' | sort -u)"
[ "$(wc -l <<<"$commands")" -ge 15 ] || fail "found only $(wc -l <<<"$commands") commands in $banco_source"
for command in $commands; do
    expect kelvarin-banco.1 command "$command"
done
options="$(grep -Eo 'QCommandLineOption [a-z]+\((QStringList \{ )?QStringLiteral\("[a-z-]+"\)' "$banco_source" \
    | sed 's/.*QStringLiteral("\(.*\)")/\1/' | sort -u)"
for option in $options; do
    [ "${#option}" -gt 1 ] && expect kelvarin-banco.1 option "--$option"
done
for option in $(help_options kelvarin-banco); do
    expect kelvarin-banco.1 option "$option"
done

# kelvarin-agent: its options, and the keys of its configuration file as name=.
for option in $(help_options kelvarin-agent); do
    expect kelvarin-agent.8 option "$option"
done
# The keys are spelled once, in the sources both agents share.
keys="$(grep -Eho 'kKey[A-Za-z]+ = "[a-z_]+"' "$source_dir"/agent/common/*.cpp \
    | sed 's/.*= "\(.*\)"/\1/' | sort -u)"
[ "$(wc -l <<<"$keys")" -ge 8 ] || fail "found only $(wc -l <<<"$keys") configuration keys"
for key in $keys; do
    expect kelvarin-agent.8 "configuration key" "$key="
done

[ "$missing" -eq 0 ] || fail "the man pages lack what is listed above"
echo "PASS: $(wc -l <<<"$commands") commands, every option and $(wc -l <<<"$keys") configuration keys are in the pages"
