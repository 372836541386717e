// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What goes into one log line: never more than a screenful, whatever a configuration or a server put in it.

#include <string>

class LogText
{
public:
    static constexpr std::size_t kMaxLineBytes = 1024;
    // text cut to at most maxBytes bytes (never inside a UTF-8 character), with a note of how
    // much was left out; line feeds become blanks, so one event stays one line.
    static std::string line(const std::string& text, std::size_t maxBytes = kMaxLineBytes);
};
