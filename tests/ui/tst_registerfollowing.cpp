// SPDX-License-Identifier: GPL-3.0-or-later
// The console window follows what kelvarin-banco, a process of its own, stores in the SQLite register
// while the console runs: the new rows show, the agents connected stay, and an agent of a new station is
// tied to its row.

#include "ConsoleFixture.h"
#include "support/ConsoleProcess.h"
#include "ui/TfrmInicial.h"

#include <QFile>
#include <QtTest>

class TstRegisterFollowing : public QObject
{
    Q_OBJECT

private slots:
    void importElsewhereShowsWithoutDroppingAgents();
};

void TstRegisterFollowing::importElsewhereShowsWithoutDroppingAgents()
{
    ConsoleFixture fixture;
    if (fixture.database().engine() != TempDatabase::Engine::Sqlite)
        QSKIP("a shared register announces its changes itself");
    fixture.addStation(QStringLiteral("PC01"), QStringLiteral("127.0.0.2"));
    QCOMPARE(fixture.open(), QString());
    LoopbackClient* old = fixture.connectAgent(QStringLiteral("127.0.0.2"));
    QVERIFY(old);
    QTRY_COMPARE(fixture.icon(QStringLiteral("PC01")), TfrmInicial::kIconConnected);
    // Connected before its station is in the register: nothing to show yet.
    LoopbackClient* early = fixture.connectAgent(QStringLiteral("127.0.1.5"));
    QVERIFY(early);

    QByteArray csv = "NOME,HOST,IP,MACADRESS\n";
    for (int i = 1; i <= 300; ++i) {
        const QString ip = QStringLiteral("127.0.%1.%2").arg(1 + (i - 1) / 200).arg(1 + (i - 1) % 200);
        const QString nome = QStringLiteral("LAB%1").arg(i, 3, 10, QLatin1Char('0'));
        fixture.resolver().setName(ip, nome.toLower());
        csv += QStringLiteral("%1,%2,%3,02BB0000%4\n")
                   .arg(nome, nome.toLower(), ip)
                   .arg(i, 4, 16, QLatin1Char('0'))
                   .toLatin1();
    }
    const QString path = fixture.database().folder() + QStringLiteral("lab.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(csv), csv.size());
    file.close();

    ConsoleProcess tool(ConsoleProcess::bancoProgram());
    QVERIFY(tool.start(
        { QStringLiteral("--banco"), fixture.database().folder(), QStringLiteral("import"), path }));
    QVERIFY(tool.waitForEnd(30000));
    QVERIFY2(tool.succeeded(), tool.output().constData());
    QCOMPARE(QString::fromUtf8(tool.standardOutput()).section(QLatin1Char(' '), 0, 2),
        QStringLiteral("300 estações importadas"));

    QTRY_COMPARE_WITH_TIMEOUT(fixture.rowCount(), 301, 2000);
    QTRY_COMPARE(fixture.icon(QStringLiteral("LAB005")), TfrmInicial::kIconConnected);
    QCOMPARE(fixture.icon(QStringLiteral("PC01")), TfrmInicial::kIconConnected);
    LoopbackClient* late = fixture.connectAgent(QStringLiteral("127.0.2.90"));
    QVERIFY(late);
    QTRY_COMPARE(fixture.icon(QStringLiteral("LAB290")), TfrmInicial::kIconConnected);
    QVERIFY(!old->wasClosedByServer());
    QVERIFY(!early->wasClosedByServer());
    // The change came from elsewhere: the listeners were not started again.
    QCOMPARE(fixture.logLines(QStringLiteral("Servidor Ativo")).size(), 1);
}

QTEST_MAIN(TstRegisterFollowing)
#include "tst_registerfollowing.moc"
