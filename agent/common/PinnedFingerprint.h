// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The server certificate's SHA-256 fingerprint as the operator reads it and the agent's config pins it,
// and the one comparison that decides whether a server is trusted.

#include <string>

class PinnedFingerprint
{
public:
    static constexpr int kSize = 32;

    // "SHA256:" and the 32 bytes as upper-case hex pairs joined by ':' (the form openssl
    // x509 -fingerprint -sha256 prints after its own label).
    static std::string toText(const std::string& digest);
    // Reads toText's form; the prefix in either case, the digits in either case, with the
    // colons between every pair or with none at all, blanks at both ends cut. Empty for
    // anything else.
    static std::string parse(const std::string& text);
    // Whether the certificate whose DER bytes are der is exactly the pinned one (kSize bytes).
    // An empty certificate or an empty pin never matches.
    static bool matches(const std::string& der, const std::string& pinned);
};
