// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A benchmark-only switch for the listen backlog of every listening socket this process opens.

// The benchmark program carries its own listen(), which the console's listener, linked in
// statically, calls instead of the C library's: with an override set, the backlog asked for
// is replaced by it. The console's code is not changed and no other program is affected.
class ListenBacklogOverride
{
public:
    // 0 turns the override off.
    static void set(int backlog);
    static int value();
    // The backlog the last listen() of this process passed to the kernel.
    static int lastApplied();
};
