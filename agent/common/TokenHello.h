// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The trusted agent's hello over TLS as the agents write it: "OLA 1 <token>\n", sent first and alone.

#include <string>

class TokenHello
{
public:
    // Tokens are 16 to 128 characters of A-Z, a-z, 0-9, '-' and '_'.
    static constexpr int kMinTokenLength = 16;
    static constexpr int kMaxTokenLength = 128;
    static bool isTokenCharacter(char c);
    static bool isWellFormedToken(const std::string& token);
    // "OLA 1 ", what every hello starts with.
    static std::string prefix();
    // The whole hello for a well-formed token; empty for any other.
    static std::string compose(const std::string& token);
};
