// SPDX-License-Identifier: GPL-3.0-or-later
// The MAC and IPv4 validators, with texts read from the bytes as UTF-8, as Latin-1 and as raw
// UTF-16. Checked against references written another way (patterns, not hand-made scanners):
//  - a MAC text is valid exactly when the pattern says so, and gives the pattern's six bytes;
//  - a valid MAC text round-trips: parse -> toText -> parse gives the same six bytes;
//  - normalized is 12 upper-case hexadecimal digits for a valid text and empty otherwise;
//  - HexToInt agrees with a plain positional sum for up to 8 characters, 0 beyond;
//  - IPv4 validity agrees with a pattern of the canonical dotted form, and a valid text is
//    exactly what the network layer prints back for the address it parses.

#include "core/Ipv4Address.h"
#include "core/MacAddress.h"

#include <QByteArray>
#include <QHostAddress>
#include <QRegularExpression>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

[[noreturn]] void fail(const char* what, const QString& text)
{
    std::fprintf(stderr, "address property broken: %s (text as UTF-16: %s)\n", what,
        QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2).toHex(' ').constData());
    std::abort();
}

std::optional<MacBytes> referenceMac(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "\\A[ \\t]*(?:"
        "([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})"
        "|([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2}):([0-9A-Fa-f]{"
        "2})"
        "|([0-9A-Fa-f]{2})-([0-9A-Fa-f]{2})-([0-9A-Fa-f]{2})-([0-9A-Fa-f]{2})-([0-9A-Fa-f]{2})-([0-9A-Fa-f]{"
        "2})"
        ")[ \\t]*\\z"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    for (int first : { 1, 7, 13 }) {
        if (match.capturedLength(first) == 0)
            continue;
        MacBytes bytes {};
        for (int i = 0; i < 6; ++i)
            bytes[size_t(i)] = quint8(match.captured(first + i).toUInt(nullptr, 16));
        return bytes;
    }
    return std::nullopt;
}

bool referenceIpv4(const QString& text)
{
    static const QString octet = QStringLiteral("(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])");
    static const QRegularExpression pattern(QStringLiteral("\\A%1\\.%1\\.%1\\.%1\\z").arg(octet));
    return pattern.match(text).hasMatch();
}

quint32 referenceHexToInt(const QByteArray& text)
{
    if (text.size() > 8)
        return 0;
    quint64 value = 0;
    for (const char c : text) {
        const char* digits = "0123456789abcdef";
        const char* at = c ? std::strchr(digits, c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c) : nullptr;
        value = value * 16 + quint64(at ? at - digits : 0);
    }
    return quint32(value);
}

void checkText(const QString& text)
{
    const std::optional<MacBytes> parsed = MacAddress::parse(text);
    const std::optional<MacBytes> expected = referenceMac(text);
    if (parsed.has_value() != expected.has_value())
        fail(parsed ? "a MAC text the reference refuses was accepted" : "a valid MAC text was refused", text);
    if (MacAddress::isValid(text) != parsed.has_value())
        fail("isValid and parse disagree", text);

    const QString normalized = MacAddress::normalized(text);
    if (parsed) {
        if (*parsed != *expected)
            fail("a MAC text gave other bytes than it spells", text);
        const QString written = MacAddress::toText(*parsed);
        static const QRegularExpression stored(QStringLiteral("\\A[0-9A-F]{12}\\z"));
        if (!stored.match(written).hasMatch() || normalized != written)
            fail("the stored form is not 12 upper-case hex digits", text);
        const std::optional<MacBytes> again = MacAddress::parse(written);
        if (!again || *again != *parsed)
            fail("parse -> toText -> parse changed the bytes", text);
    } else if (!normalized.isEmpty()) {
        fail("an invalid MAC text has a stored form", text);
    }

    const bool valid = Ipv4Address::isValid(text);
    if (valid != referenceIpv4(text))
        fail(valid ? "an IPv4 text the reference refuses was accepted" : "a canonical IPv4 text was refused",
            text);
    if (valid) {
        const QHostAddress address(text);
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.toString() != text)
            fail("a valid IPv4 text is not the address's own dotted form", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    if (MacAddress::HexToInt(bytes) != referenceHexToInt(bytes))
        fail("HexToInt differs from the positional sum", QString::fromLatin1(bytes));

    checkText(QString::fromUtf8(bytes));
    checkText(QString::fromLatin1(bytes));
    QString wide(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(wide.data(), data, size / 2 * 2);
    checkText(wide);
    return 0;
}
