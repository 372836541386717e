// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/StandardError.h"

#include <QtGlobal>

#include <cstdio>

namespace {

void toJournal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const JournalStream::Priority priority = type == QtDebugMsg || type == QtInfoMsg
        ? JournalStream::Priority::Info
        : type == QtWarningMsg ? JournalStream::Priority::Warning
                               : JournalStream::Priority::Error;
    StandardError::write(qFormatLogMessage(type, context, message), priority);
}

} // namespace

void StandardError::write(const QString& text, Priority priority)
{
    const std::string line = JournalStream::line(
        priority, text.toLocal8Bit().toStdString(), std::string(), JournalStream::standardErrorIsJournal());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void StandardError::installMessageHandler()
{
    if (JournalStream::standardErrorIsJournal())
        qInstallMessageHandler(toJournal);
}
