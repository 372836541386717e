// SPDX-License-Identifier: GPL-3.0-or-later
// The event log's lines as whatever shows them gets them: each line at once, and each turn's lines in one
// piece.

#include "core/EventLog.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

class TstEventLog : public QObject
{
    Q_OBJECT

private slots:
    void aTurnsLinesComeInOnePieceInTheirOrder()
    {
        EventLog log;
        QSignalSpy each(&log, &EventLog::lineAppended);
        QSignalSpy batches(&log, &EventLog::linesAppended);
        const QStringList lines { QStringLiteral("Conectado - 21/12/2026 - 03:40:00 - (IP) - 127.0.0.2"),
            QStringLiteral("Conectado - 21/12/2026 - 03:40:00 - (IP) - 127.0.0.3"),
            QStringLiteral("Desconectado - 21/12/2026 - 03:40:01 - (IP) - 127.0.0.2") };
        for (const QString& line : lines)
            log.append(line);
        QCOMPARE(each.size(), 3);
        QCOMPARE(batches.size(), 0); // not before the turn ends
        QCoreApplication::processEvents();
        QCOMPARE(batches.size(), 1);
        QCOMPARE(batches.first().first().toStringList(), lines);
        QCOMPARE(log.lines(), lines);

        // The next turn's lines are a piece of their own; a turn without lines sends nothing.
        log.append(QStringLiteral("Servidor Ativo - 21/12/2026 - 03:40:02"));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(batches.size(), 2);
        QCOMPARE(batches.last().first().toStringList(),
            QStringList { QStringLiteral("Servidor Ativo - 21/12/2026 - 03:40:02") });
    }

    void flushHandsTheLinesOverAtOnce()
    {
        EventLog log;
        QSignalSpy batches(&log, &EventLog::linesAppended);
        log.append(QStringLiteral("a"));
        log.flush();
        QCOMPARE(batches.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(batches.size(), 1);
    }

    void aTurnOfMoreThanIsKeptHandsOverTheNewest()
    {
        EventLog log;
        QSignalSpy batches(&log, &EventLog::linesAppended);
        for (int i = 0; i < EventLog::kLinesKept + 5; ++i)
            log.append(QString::number(i));
        QCoreApplication::processEvents();
        QCOMPARE(batches.size(), 1);
        const QStringList batch = batches.first().first().toStringList();
        QCOMPARE(batch.size(), EventLog::kLinesKept);
        QCOMPARE(batch.first(), QStringLiteral("5"));
        QCOMPARE(batch, log.lines());
    }

    // The stamp of now is made once a second: it is the clock's all the same, and moves on
    // with it.
    void stampOfNowFollowsTheClock()
    {
        for (int second = 0; second < 2; ++second) {
            QString before;
            QString now;
            QString after;
            do {
                before = EventLog::stamp(QDateTime::currentDateTime());
                now = EventLog::stamp();
                after = EventLog::stamp(QDateTime::currentDateTime());
            } while (before != after);
            QCOMPARE(now, before);
            QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d$"))
                        .match(now)
                        .hasMatch());
            if (second == 0)
                QTRY_VERIFY_WITH_TIMEOUT(EventLog::stamp(QDateTime::currentDateTime()) != now, 3000);
        }
    }
};

QTEST_GUILESS_MAIN(TstEventLog)
#include "tst_eventlog.moc"
