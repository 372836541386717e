// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// This process's resident memory from /proc/self: the current size and the peak since the last reset.

class ProcessMemory
{
public:
    // VmHWM in KiB, -1 when unknown.
    static long peakKb();
    // VmRSS in KiB, -1 when unknown.
    static long currentKb();
    // Bytes handed out by malloc and not yet freed, in KiB: what the program holds, whatever
    // the allocator keeps of the pages it was given.
    static long heapInUseKb();
    // Lowers the peak to the current size (clear_refs 5), so the next peak is one phase's own.
    static bool resetPeak();
};
