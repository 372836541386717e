// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads the agent's INI configuration file the way both agents must agree on: keys before any section or
// under [General] are the agent's, "key = value" lines, ';' or '#' lines are comments.

#include <string>
#include <vector>

class IniFile
{
public:
    struct Entry
    {
        std::string key; // "section/key" for a key under another section than [General]
        std::string value;
        int line = 0;
        std::string lineText; // the whole line, trimmed, for messages
        // The first ';', '#' or ',' outside double quotes, '\0' for none: the value was cut at
        // the first two, or is a list joined again with ", " at the last.
        char unquotedSeparator = '\0';
    };

    // Values: blanks around them are cut; double quotes group (kept blanks, ',', ';' and
    // '#' inside), and inside them \" is a quote and \\ a backslash; outside quotes a ';' or
    // '#' ends the value and a ',' splits it into parts that are joined again with ", ".
    static std::vector<Entry> parse(const std::string& text);
};
