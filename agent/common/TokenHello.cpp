// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/common/TokenHello.h"

#include "agent/common/AgentWords.h"

bool TokenHello::isTokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool TokenHello::isWellFormedToken(const std::string& token)
{
    if (token.size() < kMinTokenLength || token.size() > kMaxTokenLength)
        return false;
    for (const char c : token) {
        if (!isTokenCharacter(c))
            return false;
    }
    return true;
}

std::string TokenHello::prefix()
{
    return std::string(AgentWords::kHelloWord) + ' ' + AgentWords::kHelloVersion + ' ';
}

std::string TokenHello::compose(const std::string& token)
{
    if (!isWellFormedToken(token))
        return {};
    return prefix() + token + '\n';
}
