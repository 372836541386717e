// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether a database folder can be trusted: a folder another user owns, or one others may write to, lets
// them put a register of their own in its place, and the console and the tool would take it for ours.

#include <QString>
#include <QStringList>

class FolderTrust
{
public:
    // Empty when the folder (and those of files that are there) belongs to this process's user or to
    // root and no one else may write to the folder; otherwise why not, with the command that mends it.
    // A folder that is not there is no one's: the caller reports it as missing.
    static QString problem(const QString& folder, const QStringList& files = {});
    // Throws CoreError with problem() when there is one.
    static void require(const QString& folder, const QStringList& files = {});
};
