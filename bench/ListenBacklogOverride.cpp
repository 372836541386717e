// SPDX-License-Identifier: GPL-3.0-or-later
#include "ListenBacklogOverride.h"

#include <atomic>
#include <dlfcn.h>
#include <sys/socket.h>

namespace {

std::atomic<int> g_override { 0 };
std::atomic<int> g_lastApplied { 0 };

} // namespace

void ListenBacklogOverride::set(int backlog)
{
    g_override = backlog > 0 ? backlog : 0;
}

int ListenBacklogOverride::value()
{
    return g_override;
}

int ListenBacklogOverride::lastApplied()
{
    return g_lastApplied;
}

// Takes the place of the C library's listen() for the code linked into this program.
extern "C" int listen(int fd, int backlog) noexcept
{
    using ListenFunction = int (*)(int, int);
    static const auto real = reinterpret_cast<ListenFunction>(dlsym(RTLD_NEXT, "listen"));
    const int wanted = g_override > 0 ? int(g_override) : backlog;
    g_lastApplied = wanted;
    return real(fd, wanted);
}
