// SPDX-License-Identifier: GPL-3.0-or-later
// Work asked for many times in one turn of the event loop is done once, after the turn; asked for again
// from the work itself, it comes in the next turn.

#include "core/OncePerTurn.h"

#include <QCoreApplication>
#include <QTest>

class TstOncePerTurn : public QObject
{
    Q_OBJECT

private slots:
    void manyRequestsOfATurnRunOnce()
    {
        int runs = 0;
        OncePerTurn once([&] { ++runs; }, this);
        for (int i = 0; i < 1000; ++i)
            once.request();
        QCOMPARE(runs, 0);
        QCoreApplication::processEvents();
        QCOMPARE(runs, 1);
        QCoreApplication::processEvents();
        QCOMPARE(runs, 1);
        once.request();
        QCoreApplication::processEvents();
        QCOMPARE(runs, 2);
    }

    void requestFromTheWorkComesNextTurn()
    {
        int runs = 0;
        OncePerTurn* once = nullptr;
        once = new OncePerTurn(
            [&] {
                if (++runs < 3)
                    once->request();
            },
            this);
        once->request();
        QTRY_COMPARE(runs, 3);
        QCoreApplication::processEvents();
        QCOMPARE(runs, 3);
        delete once;
    }

    void goneBeforeTheTurnEndsDoesNothing()
    {
        int runs = 0;
        auto* once = new OncePerTurn([&] { ++runs; }, this);
        once->request();
        delete once;
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);
    }
};

QTEST_GUILESS_MAIN(TstOncePerTurn)
#include "tst_onceperturn.moc"
