// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SHA-256 of a byte string: the agents pin the server's certificate by it, and the Windows agent has no
// hashing library it could trust to be the same everywhere.

#include <string>

class Sha256
{
public:
    static constexpr int kSize = 32;
    // The 32-byte digest of bytes.
    static std::string of(const std::string& bytes);
};
