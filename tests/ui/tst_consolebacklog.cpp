// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up warning about the kernel's cap on waiting connections, in a private network namespace whose
// net.core.somaxconn the test lowers.

#include "support/NetNamespace.h"
#include "support/console/ConsoleFixture.h"
#include "ui/TfrmInicial.h"

#include <QFile>
#include <QTest>

namespace {

const QString kChildMode = QStringLiteral("backlog-cap");
constexpr int kCap = 8;

} // namespace

class TstConsoleBacklog : public QObject
{
    Q_OBJECT

private slots:
    void warnsWhenTheStationsExceedTheCap()
    {
        const NetNamespace::Result child
            = NetNamespace::runSelf(kChildMode, { QStringLiteral("insideNamespace") }, 120000);
        if (!child.ran)
            QSKIP(qPrintable(child.skipReason));
        QVERIFY2(!child.timedOut, "the child in the namespace did not finish");
        QVERIFY2(child.exitCode == 0, child.output.constData());
        QVERIFY2(child.output.contains("PASS   : TstConsoleBacklog::insideNamespace(more than the cap)"),
            child.output.constData());
    }

    void insideNamespace_data()
    {
        QTest::addColumn<int>("stations");
        QTest::addColumn<bool>("warned");
        QTest::newRow("as many as the cap") << kCap << false;
        QTest::newRow("more than the cap") << kCap + 1 << true;
    }

    void insideNamespace()
    {
        if (NetNamespace::childMode() != kChildMode)
            QSKIP("runs only inside the namespace of warnsWhenTheStationsExceedTheCap");
        QVERIFY(NetNamespace::insidePrivateNamespace());
        QFile cap(QStringLiteral("/proc/sys/net/core/somaxconn"));
        QVERIFY(cap.open(QIODevice::WriteOnly));
        QVERIFY(cap.write(QByteArray::number(kCap)) > 0);
        cap.close();

        QFETCH(int, stations);
        QFETCH(bool, warned);
        ConsoleFixture fixture;
        for (int i = 0; i < stations; ++i)
            fixture.addStation(QStringLiteral("SALA%1").arg(i), QStringLiteral("127.0.1.%1").arg(i + 1));
        QCOMPARE(fixture.open(), QString());
        const QStringList lines = fixture.logLines(QStringLiteral("Aviso - "));
        if (!warned) {
            QCOMPARE(lines, QStringList());
            return;
        }
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(
                     QStringLiteral(" - %1 estações ativas e o sistema deixa só %2 conexões esperando "
                                    "(net.core.somaxconn); ajuste com: sysctl -w net.core.somaxconn=1024")
                         .arg(stations)
                         .arg(kCap)),
            qPrintable(lines.first()));
        // After the three lines of every start.
        QCOMPARE(fixture.logLines().indexOf(lines.first()), 3);
    }
};

QTEST_MAIN(TstConsoleBacklog)
#include "tst_consolebacklog.moc"
