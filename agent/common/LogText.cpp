// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/common/LogText.h"

std::string LogText::line(const std::string& text, std::size_t maxBytes)
{
    std::string out = text;
    if (out.size() > maxBytes) {
        const std::string note = " [… " + std::to_string(text.size()) + " bytes, cut]";
        std::size_t keep = maxBytes > note.size() ? maxBytes - note.size() : 0;
        // Back to the start of a character: continuation bytes are 10xxxxxx.
        while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80)
            --keep;
        out.resize(keep);
        out += note;
    }
    for (char& c : out) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return out;
}
