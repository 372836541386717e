// SPDX-License-Identifier: GPL-3.0-or-later
// Raising the open-files limit: the soft limit ends at the hard one, and a limit already there stays.

#include "net/OpenFilesLimit.h"

#include <QTest>

#include <sys/resource.h>

class TstOpenFilesLimit : public QObject
{
    Q_OBJECT

private slots:
    void softLimitReachesTheHardOne()
    {
        rlimit saved {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        if (saved.rlim_max < 64)
            QSKIP("the hard open-files limit is too small to lower the soft one");

        rlimit lowered = saved;
        lowered.rlim_cur = 32;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);

        QCOMPARE(OpenFilesLimit::raiseToHard(), long(saved.rlim_max));
        rlimit now {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &now) == 0);
        QCOMPARE(now.rlim_cur, saved.rlim_max);
        QCOMPARE(now.rlim_max, saved.rlim_max);

        // Already at the hard limit: nothing changes.
        QCOMPARE(OpenFilesLimit::raiseToHard(), long(saved.rlim_max));
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);
    }
};

QTEST_GUILESS_MAIN(TstOpenFilesLimit)
#include "tst_openfileslimit.moc"
