// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MAC address texts: the hex conversion of the switch-on command and the one validator of the system.

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

using MacBytes = std::array<quint8, 6>;

class MacAddress
{
public:
    // More than 8 characters give 0; each other character shifts in 4 bits:
    // 0-9, A-F and a-f give their digit value, anything else counts as 0.
    static quint32 HexToInt(const QByteArray& text);

    // A valid text, after trimming blanks at both ends, is 12 hexadecimal digits, or six
    // pairs separated by ":" throughout or by "-" throughout, in either letter case.
    static std::optional<MacBytes> parse(const QString& text);
    static bool isValid(const QString& text) { return parse(text).has_value(); }
    // The stored form: 12 upper-case hexadecimal digits; empty for an invalid text.
    static QString normalized(const QString& text);
    static QString toText(const MacBytes& bytes);

    // Whether the address can name one network card: not all-zero, not all-ones (broadcast)
    // and not a group address (lowest bit of the first byte set). Others can be sent to,
    // but waking or storing them would reach no single workstation.
    static bool isUsableUnicast(const MacBytes& bytes);
    // The same for a text; an invalid text is not usable either.
    static bool isUsableUnicast(const QString& text);
};
