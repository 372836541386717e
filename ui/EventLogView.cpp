// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/EventLogView.h"

#include "core/EventLog.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

EventLogView::EventLogView(EventLog* log, QPlainTextEdit* memo, QObject* parent)
    : QObject(parent)
    , m_log(log)
    , m_memo(memo)
{
    // The box's own block limit removes the oldest lines one by one, which made a storm of
    // ten thousand connects four times as slow to show; the limit is kept here instead. With
    // no limit the box would keep an undo history of every line: none is wanted.
    m_memo->setMaximumBlockCount(0);
    m_memo->setUndoRedoEnabled(false);
    connect(m_log, &EventLog::linesAppended, this, &EventLogView::show);
}

void EventLogView::showNow()
{
    m_log->flush();
}

void EventLogView::show(const QStringList& lines)
{
    // A turn's lines in one piece: a storm of connects is laid out once a turn, not once a line.
    m_memo->appendPlainText(lines.join(QLatin1Char('\n')));
    QTextDocument* document = m_memo->document();
    const int over = document->blockCount() - EventLog::kLinesKept;
    if (over <= 0)
        return;
    QTextCursor cut(document);
    cut.movePosition(QTextCursor::Start);
    cut.setPosition(document->findBlockByNumber(over).position(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
}
