// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/MacAddress.h"

namespace {

// The blanks an operator or a register row may leave around an address.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
}

// The value of a digit isHexDigit accepted.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u <= u'9')
        return u - u'0';
    return (u | 0x20) - u'a' + 10;
}

QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

quint32 MacAddress::HexToInt(const QByteArray& text)
{
    if (text.size() > 8)
        return 0;
    quint32 value = 0;
    for (const char ch : text) {
        quint32 digit = 0;
        if (ch >= '0' && ch <= '9')
            digit = quint32(ch - '0');
        else if (ch >= 'A' && ch <= 'F')
            digit = quint32(ch - 'A' + 10);
        else if (ch >= 'a' && ch <= 'f')
            digit = quint32(ch - 'a' + 10);
        value = (value << 4) | digit;
    }
    return value;
}

std::optional<MacBytes> MacAddress::parse(const QString& text)
{
    const QString core = trimBlanks(text);

    // Where each pair starts: contiguous digits, or pairs three apart with one separator kind.
    qsizetype step = 0;
    if (core.size() == 12) {
        step = 2;
    } else if (core.size() == 17) {
        step = 3;
        const QChar separator = core.at(2);
        if (separator != QLatin1Char(':') && separator != QLatin1Char('-'))
            return std::nullopt;
        for (qsizetype at = 2; at < core.size(); at += 3) {
            if (core.at(at) != separator)
                return std::nullopt;
        }
    } else {
        return std::nullopt;
    }

    MacBytes bytes {};
    for (int i = 0; i < 6; ++i) {
        const qsizetype at = i * step;
        const QChar high = core.at(at);
        const QChar low = core.at(at + 1);
        if (!isHexDigit(high) || !isHexDigit(low))
            return std::nullopt;
        // Checked digits: a whole register is parsed at once, so no pair is built as text.
        bytes[size_t(i)] = quint8((hexValue(high) << 4) | hexValue(low));
    }
    return bytes;
}

QString MacAddress::normalized(const QString& text)
{
    const std::optional<MacBytes> bytes = parse(text);
    return bytes ? toText(*bytes) : QString();
}

QString MacAddress::toText(const MacBytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(12);
    for (const quint8 b : bytes) {
        text.append(QLatin1Char(digits[b >> 4]));
        text.append(QLatin1Char(digits[b & 0x0F]));
    }
    return text;
}

bool MacAddress::isUsableUnicast(const MacBytes& bytes)
{
    bool allZero = true;
    for (const quint8 b : bytes)
        allZero = allZero && b == 0;
    // All-ones has the group bit set too, so the multicast test covers broadcast.
    return !allZero && (bytes[0] & 0x01) == 0;
}

bool MacAddress::isUsableUnicast(const QString& text)
{
    const std::optional<MacBytes> bytes = parse(text);
    return bytes && isUsableUnicast(*bytes);
}
