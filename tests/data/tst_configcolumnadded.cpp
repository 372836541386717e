// SPDX-License-Identifier: GPL-3.0-or-later
// A column added to config by another program (kelvarin-banco's wake settings) while this one has the
// database open: the next reads of config see it and survive it.

#include "data/StationStore.h"
#include "data/WakeSettings.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QtTest>

class TstConfigColumnAdded : public QObject
{
    Q_OBJECT

private slots:
    void readsAfterAnotherConnectionAddsAColumn();
};

void TstConfigColumnAdded::readsAfterAnotherConnectionAddsAColumn()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    const StationStore store;
    QCOMPARE(store.readConfig().tipoConex, QStringLiteral("IP"));
    QCOMPARE(store.wolPassword(), QByteArray(6, '\0'));

    SideConnection side(db.filePath());
    QCOMPARE(side.exec(QStringLiteral("alter table config add column PORTAWOL INTEGER")), QString());
    QCOMPARE(side.exec(QStringLiteral("update config set PORTAWOL = 9")), QString());

    QCOMPARE(store.readConfig().tipoConex, QStringLiteral("IP"));
    QCOMPARE(store.wolPassword(), QByteArray(6, '\0'));
    QCOMPARE(WakeSettings().read().port, 9);
}

QTEST_GUILESS_MAIN(TstConfigColumnAdded)
#include "tst_configcolumnadded.moc"
