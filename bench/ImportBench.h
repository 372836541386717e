// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// kelvarin-banco import measured against the size of the register and of the file, beside baselines of the
// same run.

#include <QString>

class ResultTable;

class ImportBench
{
public:
    struct Settings
    {
        QString bancoProgram; // the real kelvarin-banco
        int registerSize = 1000000; // stations already in the big register
        int fewRows = 100; // rows of the small file
        int manyRows = 1000000; // rows of the big file, into an empty register
    };

    // Each figure is one run of the real program, its time and its peak resident memory.
    static void run(const Settings& settings, ResultTable& table);
};
