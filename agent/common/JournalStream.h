// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether standard error goes to the system journal, and how a line is written for it. A service's
// standard error connected to the journal is announced by the service manager in JOURNAL_STREAM as
// "DEVICE:INODE" of that stream; a program started from it that kept the variable but whose standard
// error goes elsewhere (a terminal, a file, a pipe) must not take it for the journal, so the numbers are
// compared with the stream itself. The journal reads a leading "<N>" as the line's syslog priority and
// stamps every line itself: under it a line carries its priority and no time of its own.

#include <string>

class JournalStream
{
public:
    static constexpr const char* kVariable = "JOURNAL_STREAM";

    // The syslog priorities the programs use.
    enum class Priority { Error = 3, Warning = 4, Info = 6 };

    // Whether value ("DEVICE:INODE", decimal) names the file open on descriptor fd.
    static bool names(const char* value, int fd);
    // Whether standard error is the journal now (JOURNAL_STREAM against descriptor 2); asked once and
    // kept, as the descriptor does not change under a running program.
    static bool standardErrorIsJournal();
    // "<3>", "<4>", "<6>".
    static std::string prefix(Priority priority);
    // One line for standard error: under the journal "<N>text\n"; otherwise stamp, a blank and the text
    // (the text alone when stamp is empty), as the programs always wrote it.
    static std::string line(
        Priority priority, const std::string& text, const std::string& stamp, bool journal);
};
