// SPDX-License-Identifier: GPL-3.0-or-later
// Reconnect delays: growth, cap, jitter bounds, reset, and agents that do not share one rhythm.

#include "agent/common/Backoff.h"

#include <QSet>
#include <QTest>

#include <cmath>
#include <random>

namespace {

Backoff::RandomSource fixed(double value)
{
    return [value] { return value; };
}

Backoff::RandomSource seeded(unsigned seed)
{
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine] { return std::generate_canonical<double, 32>(*engine); };
}

} // namespace

class TstBackoff : public QObject
{
    Q_OBJECT

private slots:
    void growsByFactorWithoutJitter();
    void staysAtTheCap();
    void jitterBounds_data();
    void jitterBounds();
    void seededDelaysStayWithinBounds();
    void resetStartsOver();
    void differentSeedsGiveDifferentDelays();
    void systemRandomDiffersBetweenInstances();
    void paramsAreHonoured();
};

void TstBackoff::growsByFactorWithoutJitter()
{
    Backoff backoff(fixed(0.5)); // the middle of the jitter range: no jitter
    const QList<int> expected { 1000, 1600, 2560, 4096, 6554, 10486, 16777, 26844, 30000, 30000 };
    QList<int> delays;
    for (int i = 0; i < expected.size(); ++i)
        delays.append(backoff.nextDelayMs());
    QCOMPARE(delays, expected);
}

void TstBackoff::staysAtTheCap()
{
    Backoff backoff(fixed(0.5));
    for (int i = 0; i < 1000; ++i)
        backoff.nextDelayMs();
    QCOMPARE(backoff.nextDelayMs(), 30000);
    QVERIFY(backoff.failures() < 20); // the count does not run on once the cap is reached
}

void TstBackoff::jitterBounds_data()
{
    QTest::addColumn<double>("random");
    QTest::addColumn<double>("scale");
    QTest::newRow("lowest") << 0.0 << 0.8;
    QTest::newRow("highest") << 0.9999999 << 1.2;
    QTest::newRow("quarter") << 0.25 << 0.9;
}

void TstBackoff::jitterBounds()
{
    QFETCH(double, random);
    QFETCH(double, scale);
    Backoff jittered(fixed(random));
    Backoff plain(fixed(0.5));
    for (int i = 0; i < 15; ++i) {
        const int base = plain.nextDelayMs();
        QVERIFY2(std::abs(jittered.nextDelayMs() - base * scale) <= 1.0, qPrintable(QString::number(i)));
    }
}

void TstBackoff::seededDelaysStayWithinBounds()
{
    Backoff backoff(seeded(99));
    Backoff plain(fixed(0.5));
    for (int i = 0; i < 200; ++i) {
        const int base = plain.nextDelayMs();
        const int delay = backoff.nextDelayMs();
        QVERIFY2(delay >= std::floor(base * 0.8) && delay <= std::ceil(base * 1.2),
            qPrintable(QStringLiteral("attempt %1: %2 against %3").arg(i).arg(delay).arg(base)));
        QVERIFY(delay <= 36000);
    }
}

void TstBackoff::resetStartsOver()
{
    Backoff backoff(fixed(0.5));
    for (int i = 0; i < 6; ++i)
        backoff.nextDelayMs();
    QVERIFY(backoff.baseDelayMs() > 10000);
    backoff.reset();
    QCOMPARE(backoff.failures(), 0);
    QCOMPARE(backoff.nextDelayMs(), 1000);
    QCOMPARE(backoff.nextDelayMs(), 1600);
}

void TstBackoff::differentSeedsGiveDifferentDelays()
{
    QSet<int> firstDelays;
    QList<QList<int>> sequences;
    for (unsigned seed = 1; seed <= 8; ++seed) {
        Backoff backoff(seeded(seed));
        QList<int> sequence;
        for (int i = 0; i < 5; ++i)
            sequence.append(backoff.nextDelayMs());
        firstDelays.insert(sequence.first());
        QVERIFY(!sequences.contains(sequence));
        sequences.append(sequence);
    }
    // Eight agents dropped together come back at clearly different moments.
    QVERIFY2(firstDelays.size() >= 6, qPrintable(QString::number(firstDelays.size())));
    const auto [low, high] = std::minmax_element(firstDelays.cbegin(), firstDelays.cend());
    QVERIFY(*high - *low > 100);
}

void TstBackoff::systemRandomDiffersBetweenInstances()
{
    QSet<int> firstDelays;
    for (int i = 0; i < 8; ++i) {
        Backoff backoff;
        const int delay = backoff.nextDelayMs();
        QVERIFY(delay >= 800 && delay <= 1200);
        firstDelays.insert(delay);
    }
    QVERIFY(firstDelays.size() > 1);
}

void TstBackoff::paramsAreHonoured()
{
    Backoff::Params params;
    params.initialMs = 50;
    params.factor = 2.0;
    params.jitter = 0.0;
    params.maxMs = 300;
    Backoff backoff(seeded(3), params);
    QList<int> delays;
    for (int i = 0; i < 6; ++i)
        delays.append(backoff.nextDelayMs());
    QCOMPARE(delays, (QList<int> { 50, 100, 200, 300, 300, 300 }));
}

QTEST_GUILESS_MAIN(TstBackoff)
#include "tst_backoff.moc"
