// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Raises the soft open-files limit to the hard one, so that every agent of a large office gets a connection.

class OpenFilesLimit
{
public:
    // Returns the soft limit in force afterwards, or -1 when it cannot be read.
    static long raiseToHard();
    // The soft limit in force, or -1 when it cannot be read or there is none.
    static long soft();
};
