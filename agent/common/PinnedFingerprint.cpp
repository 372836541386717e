// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/common/PinnedFingerprint.h"

#include "agent/common/HexText.h"
#include "agent/common/Sha256.h"

#include <algorithm>
#include <cctype>

namespace {

const std::string kPrefix = "SHA256:";

std::string trimmed(const std::string& text)
{
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto begin = std::find_if_not(text.begin(), text.end(), blank);
    const auto end = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return begin < end ? std::string(begin, end) : std::string();
}

bool isHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::string PinnedFingerprint::toText(const std::string& digest)
{
    return kPrefix + HexText::encode(digest, ':');
}

std::string PinnedFingerprint::parse(const std::string& text)
{
    const std::string t = trimmed(text);
    if (t.size() < kPrefix.size())
        return {};
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(t[i])) != kPrefix[i])
            return {};
    }
    const std::string rest = t.substr(kPrefix.size());
    std::string digits;
    if (rest.size() == 2 * kSize) {
        digits = rest;
    } else if (rest.size() == 3 * kSize - 1) {
        // Pairs with one colon between each.
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (i % 3 == 2) {
                if (rest[i] != ':')
                    return {};
            } else {
                digits += rest[i];
            }
        }
    } else {
        return {};
    }
    if (!std::all_of(digits.begin(), digits.end(), isHexDigit))
        return {};
    return HexText::decode(digits);
}

bool PinnedFingerprint::matches(const std::string& der, const std::string& pinned)
{
    if (der.empty() || pinned.size() != static_cast<std::size_t>(kSize))
        return false;
    return Sha256::of(der) == pinned;
}
