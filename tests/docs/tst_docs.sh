#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README and docs/ against the programs: links lead to files that exist, the commands and
# options they show are ones the programs have, and the console's log lines they quote have the
# shape the code writes. The lists come from the programs and the sources, not from this test.
# Usage: tst_docs.sh SOURCE_DIR BIN_DIR
set -euo pipefail
source_dir="$(cd "${1:?usage: tst_docs.sh SOURCE_DIR BIN_DIR}" && pwd)"
bin="$(cd "${2:?bin folder}" && pwd)"
cd "$source_dir"
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8

problems=0
problem() {
    echo "$*"
    problems=1
}
documents=(README.md docs/*.md)
# Documents other branches bring; a link to one may come before the file does.
arriving='^docs/(console-service|register-sharing|scale-report|faults|windows-agent)\.md$'

# What a reader types or sees: code spans and indented or fenced code lines, one a line.
code_of() {
    awk '
        /^```/ { fenced = !fenced; next }
        fenced || /^    / { sub(/^ +/, ""); print; next }
        {
            line = $0
            while (match(line, /`[^`]+`/)) {
                print substr(line, RSTART + 1, RLENGTH - 2)
                line = substr(line, RSTART + RLENGTH)
            }
        }' "$1"
}

[ "$(wc -l <README.md)" -le 200 ] || problem "README.md has $(wc -l <README.md) lines, more than 200"

# Links within the tree.
for document in "${documents[@]}"; do
    folder="$(dirname "$document")"
    while read -r target; do
        case "$target" in http*://* | mailto:* | '#'*) continue ;; esac
        path="${target%%#*}"
        resolved="$(realpath -m --relative-to=. "$folder/$path")"
        [ -e "$resolved" ] || grep -Eq "$arriving" <<<"$resolved" \
            || problem "$document: link to $target, which does not exist"
    done < <(grep -Eo '\]\([^) ]+\)' "$document" | sed 's/^](\(.*\))$/\1/')
done

# Scripts named.
for script in $(cat "${documents[@]}" | grep -Eo 'scripts/[a-z-]+\.sh' | sort -u); do
    [ -x "$script" ] || [ "$script" = scripts/build-windows-agent.sh ] || problem "a document names $script, which does not exist"
done

# kelvarin-banco's commands as its dispatch has them, and every program's options as its help has them.
commands="$(grep -Eo 'command == QLatin1String\("[a-z-]+"\)' tools/BancoTool.cpp | sed 's/.*("\(.*\)")/\1/' | sort -u)"
declare -A options
for program in kelvarin kelvarin-banco kelvarin-agent; do
    options[$program]="$("$bin/$program" --help | grep -Eo -- '--[a-z][a-z0-9-]*' | sort -u | tr '\n' ' ')"
done
for document in "${documents[@]}"; do
    while IFS= read -r line; do
        # Each program named, with what follows it up to a shell separator.
        while read -r program rest; do
            [ -n "$program" ] || continue
            for word in $rest; do
                case "$word" in
                --*=*) word="${word%%=*}" ;;
                esac
                case "$word" in
                --*)
                    [[ " ${options[$program]} " == *" $word "* ]] || problem "$document: $program has no option $word: $line"
                    ;;
                esac
            done
            if [ "$program" = kelvarin-banco ]; then
                # The first word that is not an option or its value is the command.
                set -- $rest
                while [ $# -gt 0 ]; do
                    case "$1" in
                    --banco | --codificacao) shift 2 ;;
                    --*) shift ;;
                    *) break ;;
                    esac
                done
                command="${1:-}"
                if [[ "$command" =~ ^[a-z][a-z-]*$ ]] && ! grep -qx -- "$command" <<<"$commands"; then
                    problem "$document: kelvarin-banco has no command $command: $line"
                fi
            fi
        done < <(grep -Eo '(^|[ (/])(kelvarin|kelvarin-banco|kelvarin-agent)( [^|;&#)`]*)?' <<<"$line" \
            | sed -E 's/^[ (/]//; s#^.*/##')
    done < <(code_of "$document")
done

# The console's log lines: every line the code begins with a word and the time stamp.
# (an agent's lines are made by AgentDirectory::logLine from their first word).
leads="$(grep -rhoE 'QStringLiteral\("[A-Z][^"]* - "\) \+ EventLog::stamp\(\)|logLine\(QStringLiteral\("[A-Z][^"]* - "\)' \
    ui net app service core api | sed -E 's/^(logLine\()?QStringLiteral\("(.*) - "\).*/\2/' | sort -u)"
grep -qF '" - (IP) - "' net/AgentDirectory.cpp && grep -qF '" - (HOST) - "' net/AgentDirectory.cpp \
    || problem "net/AgentDirectory.cpp no longer writes the (IP)/(HOST) part this test knows"
stamp='[0-9]{2}/[0-9]{2}/[0-9]{4} - [0-9]{2}:[0-9]{2}:[0-9]{2}'
checked=0
for document in "${documents[@]}"; do
    while IFS= read -r line; do
        while IFS= read -r lead; do
            [ -n "$lead" ] || continue
            case "$line" in "$lead - "* | "$lead (TLS) - "*) ;; *) continue ;; esac
            checked=$((checked + 1))
            quoted="$(sed 's/[][\\.*^$()+?{}|]/\\&/g' <<<"$lead")"
            # An ellipsis may stand for the rest of a line, and the first word alone names a kind of
            # line; an agent's line shows all of it or only its first word.
            case "$lead" in
            Conectado | Desconectado) shape="^$quoted( \\(TLS\\))? - ($stamp - \\((IP|HOST)\\) - [^ ]+|\\.\\.\\.|…|)\$" ;;
            *) shape="^$quoted( \\(TLS\\))? - ($stamp( - |\$)|\\.\\.\\.|…)" ;;
            esac
            grep -Eq "$shape" <<<"$line" || problem "$document: \"$line\" is not what the console writes (/$shape/)"
        done <<<"$leads"
    done < <(
        code_of "$document" | sed 's/^"//; s/"$//'
        # and what the prose quotes
        grep -oE '"[^"]+"' "$document" | sed 's/^"//; s/"$//'
    )
done
[ "$(wc -l <<<"$leads")" -ge 4 ] || problem "found only $(wc -l <<<"$leads") log line beginnings in the code"

[ "$problems" -eq 0 ] || { echo "FAIL: the documents above disagree with the programs"; exit 1; }
echo "PASS: links, $(wc -l <<<"$commands") commands, options and $checked log lines agree"
