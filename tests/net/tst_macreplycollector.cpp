// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/MacReplyCollector.h"

#include <QtTest>

namespace {

const QString kStation = QStringLiteral("SALA01");
constexpr qint64 kArmedAt = 50000;

// One letter per read: D discarded, I incomplete, M a MAC, X invalid.
char letter(MacReplyCollector::Outcome::Kind kind)
{
    switch (kind) {
    case MacReplyCollector::Outcome::Discarded:
        return 'D';
    case MacReplyCollector::Outcome::Incomplete:
        return 'I';
    case MacReplyCollector::Outcome::Mac:
        return 'M';
    case MacReplyCollector::Outcome::Invalid:
        return 'X';
    }
    return '?';
}

} // namespace

class TstMacReplyCollector : public QObject
{
    Q_OBJECT

private slots:
    void readSequences_data();
    void readSequences();
    void bareMacGivesUpAfterTimeout();
    void replyWaitsThirtySeconds_data();
    void replyWaitsThirtySeconds();
    void lateReplyIsInvalid();
    void expireWithNothingPendingDiscards();
    void laterArmReplacesEarlier();
};

void TstMacReplyCollector::readSequences_data()
{
    QTest::addColumn<bool>("armed");
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QString>("mac");

    const QString sample = QStringLiteral("001A2B3C4D5E");
    const QString none;

    QTest::newRow("whole reply") << true << QByteArrayList { "MAC001A2B3C4D5E" } << "M" << sample;
    QTest::newRow("lower-case digits") << true << QByteArrayList { "MAC001a2b3c4d5e" } << "M" << sample;
    QTest::newRow("blanks after MAC") << true << QByteArrayList { "MAC   001A2B3C4D5E" } << "M" << sample;
    QTest::newRow("line end after digits")
        << true << QByteArrayList { "MAC001A2B3C4D5E\r\n" } << "M" << sample;
    QTest::newRow("colons") << true << QByteArrayList { "MAC00:1A:2B:3C:4D:5E" } << "M" << sample;
    QTest::newRow("dashes, blank first")
        << true << QByteArrayList { "MAC 00-1a-2b-3c-4d-5e" } << "M" << sample;
    QTest::newRow("past character 21 ignored")
        << true << QByteArrayList { "MAC001A2B3C4D5E      and more" } << "M" << sample;
    QTest::newRow("split over two reads")
        << true << QByteArrayList { "MAC001A2B", "3C4D5E" } << "IM" << sample;
    QTest::newRow("split over three reads")
        << true << QByteArrayList { "MA", "C00:1A:2B:", "3C:4D:5E" } << "IIM" << sample;
    QTest::newRow("byte by byte tag")
        << true << QByteArrayList { "M", "A", "C", "001A2B3C4D5E" } << "IIIM" << sample;
    QTest::newRow("empty read first") << true << QByteArrayList { "", "MAC001A2B3C4D5E" } << "IM" << sample;
    QTest::newRow("second reply after a stored one")
        << true << QByteArrayList { "MAC001A2B3C4D5E", "MAC112233445566" } << "MD" << sample;

    QTest::newRow("unsolicited") << false << QByteArrayList { "MAC001A2B3C4D5E" } << "D" << none;
    QTest::newRow("lower-case tag") << true << QByteArrayList { "mac001A2B3C4D5E" } << "X" << none;
    QTest::newRow("blank before tag") << true << QByteArrayList { " MAC001A2B3C4D5E" } << "X" << none;
    QTest::newRow("control byte in tag")
        << true << QByteArrayList { QByteArray("MA\0C001A2B3C4D5E", 16) } << "X" << none;
    QTest::newRow("other text") << true << QByteArrayList { "X" } << "X" << none;
    QTest::newRow("bare MAC waits") << true << QByteArrayList { "MAC" } << "I" << none;
    QTest::newRow("garbage after MAC") << true << QByteArrayList { "MACxyz" } << "X" << none;
    QTest::newRow("garbage after some digits")
        << true << QByteArrayList { "MAC001A2B3C4D5", "Z" } << "IX" << none;
    QTest::newRow("14 digits") << true << QByteArrayList { "MAC001A2B3C4D5E99" } << "X" << none;
    QTest::newRow("inner blank") << true << QByteArrayList { "MAC001A2B 3C4D5E" } << "X" << none;
    QTest::newRow("mixed separators") << true << QByteArrayList { "MAC00:1A-2B:3C:4D:5E" } << "X" << none;
    QTest::newRow("two replies in one read")
        << true << QByteArrayList { "MAC001A2B3C4D5EMAC112233445566" } << "X" << none;
    // Seven blanks leave no room for twelve digits before character 22.
    QTest::newRow("blanks push the digits out") << true << QByteArrayList { "MAC       " } << "X" << none;
    QTest::newRow("only blanks to character 21")
        << true << QByteArrayList { "MAC", QByteArray(18, ' ') } << "IX" << none;
    QTest::newRow("overflow in one read")
        << true << QByteArrayList { "MAC001A2B3C4D5E      " + QByteArray(60, 'x') } << "X" << none;
    QTest::newRow("overflow after a pending start")
        << true << QByteArrayList { "MAC", QByteArray(MacReplyCollector::kMaxBytes, ' ') } << "IX" << none;
    QTest::newRow("nothing after an invalid reply")
        << true << QByteArrayList { "mac", "MAC001A2B3C4D5E" } << "XD" << none;
}

void TstMacReplyCollector::readSequences()
{
    QFETCH(bool, armed);
    QFETCH(QByteArrayList, reads);
    QFETCH(QString, kinds);
    QFETCH(QString, mac);
    QCOMPARE(reads.size(), kinds.size());

    MacReplyCollector collector;
    if (armed)
        collector.arm(kStation, kArmedAt);

    QString seen;
    QString storedMac;
    for (int i = 0; i < reads.size(); ++i) {
        const MacReplyCollector::Outcome outcome = collector.feed(reads.at(i), kArmedAt + 10 * (i + 1));
        seen += QLatin1Char(letter(outcome.kind));
        if (outcome.kind == MacReplyCollector::Outcome::Discarded) {
            QVERIFY(outcome.station.isEmpty());
        } else {
            QCOMPARE(outcome.station, kStation);
        }
        if (outcome.kind == MacReplyCollector::Outcome::Mac)
            storedMac = outcome.mac;
        else
            QVERIFY2(outcome.mac.isEmpty(), "only a valid reply carries a MAC");
        // Mac and Invalid end the wait; Incomplete keeps it.
        QCOMPARE(collector.isArmed(), outcome.kind == MacReplyCollector::Outcome::Incomplete);
    }
    QCOMPARE(seen, kinds);
    QCOMPARE(storedMac, mac);
}

void TstMacReplyCollector::replyWaitsThirtySeconds_data()
{
    QTest::addColumn<qint64>("afterMs");
    QTest::addColumn<bool>("taken");
    // The old three seconds are long gone by the first two; the wait ends only after 30 s.
    QTest::newRow("3.5 s") << qint64(3500) << true;
    QTest::newRow("10 s") << qint64(10000) << true;
    QTest::newRow("30 s") << qint64(30000) << true;
    QTest::newRow("30 s and 1 ms") << qint64(30001) << false;
}

void TstMacReplyCollector::replyWaitsThirtySeconds()
{
    QFETCH(qint64, afterMs);
    QFETCH(bool, taken);
    QCOMPARE(MacReplyCollector::kTimeoutMs, qint64(30000));
    MacReplyCollector collector;
    collector.arm(kStation, kArmedAt);
    // Nothing is given up before the reply comes in.
    QCOMPARE(collector.expire(kArmedAt + afterMs - 1).kind, MacReplyCollector::Outcome::Discarded);
    const MacReplyCollector::Outcome outcome = collector.feed("MAC001A2B3C4D5E", kArmedAt + afterMs);
    QCOMPARE(outcome.kind, taken ? MacReplyCollector::Outcome::Mac : MacReplyCollector::Outcome::Invalid);
    QCOMPARE(outcome.mac, taken ? QStringLiteral("001A2B3C4D5E") : QString());
}

void TstMacReplyCollector::bareMacGivesUpAfterTimeout()
{
    MacReplyCollector collector;
    collector.arm(kStation, kArmedAt);
    QCOMPARE(collector.feed("MAC", kArmedAt + 100).kind, MacReplyCollector::Outcome::Incomplete);

    QCOMPARE(collector.expire(kArmedAt + MacReplyCollector::kTimeoutMs).kind,
        MacReplyCollector::Outcome::Discarded);
    QVERIFY(collector.isArmed());

    const MacReplyCollector::Outcome outcome = collector.expire(kArmedAt + MacReplyCollector::kTimeoutMs + 1);
    QCOMPARE(outcome.kind, MacReplyCollector::Outcome::Invalid);
    QCOMPARE(outcome.station, kStation);
    QVERIFY(outcome.mac.isEmpty());
    QVERIFY(!collector.isArmed());

    // The rest of the reply, arriving after the wait was given up, is dropped.
    QCOMPARE(collector.feed("001A2B3C4D5E", kArmedAt + MacReplyCollector::kTimeoutMs + 2).kind,
        MacReplyCollector::Outcome::Discarded);
}

void TstMacReplyCollector::lateReplyIsInvalid()
{
    MacReplyCollector collector;
    collector.arm(kStation, kArmedAt);
    const MacReplyCollector::Outcome outcome
        = collector.feed("MAC001A2B3C4D5E", kArmedAt + MacReplyCollector::kTimeoutMs + 1);
    QCOMPARE(outcome.kind, MacReplyCollector::Outcome::Invalid);
    QVERIFY(outcome.mac.isEmpty());
    QVERIFY(!collector.isArmed());
}

void TstMacReplyCollector::expireWithNothingPendingDiscards()
{
    MacReplyCollector collector;
    QCOMPARE(collector.expire(kArmedAt).kind, MacReplyCollector::Outcome::Discarded);

    collector.arm(kStation, kArmedAt);
    QCOMPARE(collector.feed("MAC001A2B3C4D5E", kArmedAt + 1).kind, MacReplyCollector::Outcome::Mac);
    QCOMPARE(collector.expire(kArmedAt + 10 * MacReplyCollector::kTimeoutMs).kind,
        MacReplyCollector::Outcome::Discarded);
}

void TstMacReplyCollector::laterArmReplacesEarlier()
{
    MacReplyCollector collector;
    collector.arm(QStringLiteral("SALA01"), kArmedAt);
    QCOMPARE(collector.feed("MAC99", kArmedAt + 1).kind, MacReplyCollector::Outcome::Incomplete);

    // The new CAPMAC starts a new reply: the piece of the old one is gone, and so is its time.
    collector.arm(QStringLiteral("SALA02"), kArmedAt + MacReplyCollector::kTimeoutMs);
    const MacReplyCollector::Outcome outcome
        = collector.feed("MAC001A2B3C4D5E", kArmedAt + MacReplyCollector::kTimeoutMs + 10);
    QCOMPARE(outcome.kind, MacReplyCollector::Outcome::Mac);
    QCOMPARE(outcome.station, QStringLiteral("SALA02"));
    QCOMPARE(outcome.mac, QStringLiteral("001A2B3C4D5E"));
}

QTEST_GUILESS_MAIN(TstMacReplyCollector)
#include "tst_macreplycollector.moc"
