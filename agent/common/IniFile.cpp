// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/common/IniFile.h"

#include <cctype>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

char escaped(char c)
{
    switch (c) {
    case 'n':
        return '\n';
    case 't':
        return '\t';
    case 'r':
        return '\r';
    case '0':
        return '\0';
    default:
        return c;
    }
}

// The value's text after the '=', read as the class comment says.
std::string readValue(const std::string& raw, char* separator)
{
    *separator = '\0';
    std::vector<std::string> parts;
    std::string part;
    std::size_t keptLength = 0; // of part, up to the last character that is no unquoted blank
    bool quoted = false;
    bool ended = false;
    const auto finishPart = [&] {
        parts.push_back(part.substr(0, keptLength));
        part.clear();
        keptLength = 0;
    };
    for (std::size_t i = 0; i < raw.size() && !ended; ++i) {
        const char c = raw[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < raw.size()) {
                part += escaped(raw[++i]);
            } else {
                part += c;
            }
            keptLength = part.size();
            continue;
        }
        switch (c) {
        case '"':
            quoted = true;
            keptLength = part.size();
            break;
        case ';':
        case '#':
            if (*separator == '\0')
                *separator = c;
            ended = true;
            break;
        case ',':
            if (*separator == '\0')
                *separator = c;
            finishPart();
            break;
        default:
            if (isBlank(c)) {
                if (!part.empty())
                    part += c;
            } else {
                part += c;
                keptLength = part.size();
            }
        }
    }
    finishPart();
    std::string value;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            value += ", ";
        value += parts[i];
    }
    return value;
}

} // namespace

std::vector<IniFile::Entry> IniFile::parse(const std::string& text)
{
    std::vector<Entry> entries;
    std::string section;
    int number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trimmed(text.substr(at, end - at));
        at = end + 1;
        ++number;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            section = trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            if (lowered(section) == "general")
                section.clear();
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        Entry entry;
        entry.key = trimmed(line.substr(0, equals));
        if (entry.key.empty())
            continue;
        if (!section.empty())
            entry.key = section + '/' + entry.key;
        entry.value = readValue(line.substr(equals + 1), &entry.unquotedSeparator);
        entry.line = number;
        entry.lineText = line;
        // A key given twice: the last one counts, as it always has.
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->key == entry.key) {
                entries.erase(it);
                break;
            }
        }
        entries.push_back(entry);
    }
    return entries;
}
