#pragma once
// Raises the soft open-files limit to the hard one, so that ten thousand agents fit in one process.

class OpenFilesLimit
{
public:
    // Returns the soft limit in force afterwards.
    static long raiseToHard();
};
