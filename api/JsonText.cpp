// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/JsonText.h"

void JsonText::appendString(QByteArray& out, const QString& text)
{
    static const char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out.append('"');
    for (const char c : utf8) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.append('\\');
            out.append(c);
        } else if (u < 0x20) {
            out.append("\\u00");
            out.append(kHex[u >> 4]);
            out.append(kHex[u & 0xf]);
        } else {
            out.append(c);
        }
    }
    out.append('"');
}

void JsonText::appendMember(QByteArray& out, const char* key, const QString& value)
{
    out.append('"');
    out.append(key);
    out.append("\":");
    appendString(out, value);
}

void JsonText::appendMember(QByteArray& out, const char* key, int value)
{
    out.append('"');
    out.append(key);
    out.append("\":");
    out.append(QByteArray::number(value));
}
