// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Dotted IPv4 texts as the register accepts them.

#include <QString>

class Ipv4Address
{
public:
    // Four numbers 0 to 255 joined by dots, no leading zeros, no blanks, nothing else.
    static bool isValid(const QString& text);
};
