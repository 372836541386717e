// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/common/JournalStream.h"

#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#endif

bool JournalStream::names(const char* value, int fd)
{
#ifdef _WIN32
    (void)value;
    (void)fd;
    return false;
#else
    if (!value || !*value)
        return false;
    char* end = nullptr;
    const unsigned long long device = std::strtoull(value, &end, 10);
    if (end == value || *end != ':')
        return false;
    const char* inodeText = end + 1;
    const unsigned long long inode = std::strtoull(inodeText, &end, 10);
    if (end == inodeText || *end != '\0')
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return false;
    return static_cast<unsigned long long>(info.st_dev) == device
        && static_cast<unsigned long long>(info.st_ino) == inode;
#endif
}

bool JournalStream::standardErrorIsJournal()
{
    static const bool journal = names(std::getenv(kVariable), 2);
    return journal;
}

std::string JournalStream::prefix(Priority priority)
{
    return "<" + std::to_string(static_cast<int>(priority)) + ">";
}

std::string JournalStream::line(
    Priority priority, const std::string& text, const std::string& stamp, bool journal)
{
    if (journal)
        return prefix(priority) + text + "\n";
    return stamp.empty() ? text + "\n" : stamp + " " + text + "\n";
}
