// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bytes as hexadecimal text and back, for MAC addresses, passwords and fingerprints.

#include <string>

class HexText
{
public:
    // Upper-case pairs, joined by separator when it is not '\0'.
    static std::string encode(const std::string& bytes, char separator = '\0');
    // Pairs of digits in either case; empty when the text has an odd length or another character.
    static std::string decode(const std::string& digits);
};
