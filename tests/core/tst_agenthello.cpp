// SPDX-License-Identifier: GPL-3.0-or-later
// The trusted agent's hello: what the agent writes, and what the console's reader makes of any bytes.

#include "core/AgentHello.h"
#include "core/Protocol.h"
#include "core/TokenDigest.h"

#include <QtTest>

using State = AgentHello::State;
Q_DECLARE_METATYPE(AgentHello::State)

namespace {

const QByteArray kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

} // namespace

class TstAgentHello : public QObject
{
    Q_OBJECT

private slots:
    void composeWritesTheWordVersionAndToken();
    void composeRefusesMalformedTokens();
    void readerJudgesOneRead_data();
    void readerJudgesOneRead();
    void everyCutOfAValidHelloIsValid();
    void strangerIsRefusedBeforeAnyLineFeed();
    void verdictNeverChanges();
    void restIsWhatFollowsTheLineFeed();
    void tokenDigestMatchesOnlyItsToken();
};

void TstAgentHello::composeWritesTheWordVersionAndToken()
{
    QCOMPARE(AgentHello::compose(kToken), "OLA 1 " + kToken + '\n');
    QVERIFY(AgentHello::compose(kToken).size() <= Protocol::kMaxHelloBytes);
    const QByteArray longest(AgentHello::kMaxTokenLength, 'Z');
    QVERIFY(AgentHello::compose(longest).size() <= Protocol::kMaxHelloBytes);
}

void TstAgentHello::composeRefusesMalformedTokens()
{
    for (const QByteArray& token : { QByteArray(), QByteArray(15, 'a'), QByteArray(129, 'a'),
             kToken.left(20) + ' ' + kToken.mid(21), kToken.left(20) + '\n', kToken + "\xc3\xa9" }) {
        QVERIFY2(AgentHello::compose(token).isEmpty(), token.constData());
        QVERIFY(!AgentHello::isWellFormedToken(token));
    }
    QVERIFY(AgentHello::isWellFormedToken("Aa0-_Aa0-_Aa0-_A"));
}

void TstAgentHello::readerJudgesOneRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<State>("state");

    QTest::newRow("valid") << "OLA 1 " + kToken + '\n' << State::Valid;
    QTest::newRow("shortest token") << "OLA 1 " + QByteArray(16, 'x') + '\n' << State::Valid;
    QTest::newRow("longest token") << "OLA 1 " + QByteArray(128, 'x') + '\n' << State::Valid;
    QTest::newRow("nothing yet") << QByteArray() << State::Incomplete;
    QTest::newRow("the word only") << QByteArray("OLA") << State::Incomplete;
    QTest::newRow("no line feed yet") << "OLA 1 " + kToken << State::Incomplete;

    QTest::newRow("token too short") << "OLA 1 " + QByteArray(15, 'x') + '\n' << State::Invalid;
    QTest::newRow("token too long, ended") << "OLA 1 " + QByteArray(129, 'x') + '\n' << State::Invalid;
    QTest::newRow("token too long, open") << "OLA 1 " + QByteArray(129, 'x') << State::Invalid;
    QTest::newRow("no token") << QByteArray("OLA 1 \n") << State::Invalid;
    QTest::newRow("carriage return") << "OLA 1 " + kToken + "\r\n" << State::Invalid;
    QTest::newRow("blank after the token") << "OLA 1 " + kToken + " \n" << State::Invalid;
    QTest::newRow("two blanks") << "OLA  1 " + kToken + '\n' << State::Invalid;
    QTest::newRow("lower-case word") << "ola 1 " + kToken + '\n' << State::Invalid;
    QTest::newRow("version 2") << "OLA 2 " + kToken + '\n' << State::Invalid;
    QTest::newRow("blank before") << " OLA 1 " + kToken + '\n' << State::Invalid;
    QTest::newRow("a command") << QByteArray("REINICIAR") << State::Invalid;
    QTest::newRow("a MAC reply") << QByteArray("MAC001A2B3C4D5E") << State::Invalid;
    QTest::newRow("NUL in the token") << "OLA 1 " + kToken.left(20) + QByteArray(1, '\0') + kToken.mid(21)
            + '\n' << State::Invalid;
    QTest::newRow("high byte in the token") << "OLA 1 " + kToken.left(20) + "\xff" + kToken.mid(21) + '\n'
                                            << State::Invalid;
    QTest::newRow("a TLS record") << QByteArray::fromHex("160301") << State::Invalid;
}

void TstAgentHello::readerJudgesOneRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(State, state);
    AgentHello reader;
    QCOMPARE(reader.feed(bytes), state);
    QCOMPARE(reader.state(), state);
    if (state == State::Valid)
        QCOMPARE(reader.token(), bytes.mid(6).chopped(1));
    else
        QVERIFY(reader.token().isEmpty());
}

void TstAgentHello::everyCutOfAValidHelloIsValid()
{
    const QByteArray hello = AgentHello::compose(kToken);
    for (int cut = 0; cut <= hello.size(); ++cut) {
        AgentHello reader;
        const State first = reader.feed(hello.left(cut));
        QCOMPARE(first, cut == hello.size() ? State::Valid : State::Incomplete);
        QCOMPARE(reader.feed(hello.mid(cut)), State::Valid);
        QCOMPARE(reader.token(), kToken);
    }
    AgentHello byteByByte;
    for (const char c : hello)
        byteByByte.feed(QByteArray(1, c));
    QCOMPARE(byteByByte.state(), State::Valid);
}

void TstAgentHello::strangerIsRefusedBeforeAnyLineFeed()
{
    // A plain agent's MAC reply, or anything else, is turned away at its first wrong byte.
    AgentHello reader;
    QCOMPARE(reader.feed("OL"), State::Incomplete);
    QCOMPARE(reader.feed("X"), State::Invalid);
}

void TstAgentHello::verdictNeverChanges()
{
    AgentHello valid;
    QCOMPARE(valid.feed(AgentHello::compose(kToken)), State::Valid);
    QCOMPARE(valid.feed("garbage\n"), State::Valid);
    QCOMPARE(valid.token(), kToken);

    AgentHello invalid;
    QCOMPARE(invalid.feed("XOLA 1 "), State::Invalid);
    QCOMPARE(invalid.feed(AgentHello::compose(kToken)), State::Invalid);
    QVERIFY(invalid.token().isEmpty());
}

void TstAgentHello::restIsWhatFollowsTheLineFeed()
{
    AgentHello reader;
    const QByteArray hello = AgentHello::compose(kToken);
    QCOMPARE(reader.feed(hello.left(10)), State::Incomplete);
    QCOMPARE(reader.feed(hello.mid(10) + "MAC001A2B3C4D5E"), State::Valid);
    QCOMPARE(reader.rest(), QByteArray("MAC001A2B3C4D5E"));
}

void TstAgentHello::tokenDigestMatchesOnlyItsToken()
{
    const QByteArray digest = TokenDigest::of(kToken);
    QCOMPARE(digest.size(), TokenDigest::kSize);
    QVERIFY(TokenDigest::matches(kToken, digest));
    QVERIFY(!TokenDigest::matches(kToken.chopped(1), digest));
    QVERIFY(!TokenDigest::matches(kToken.toUpper(), digest));
    QVERIFY(!TokenDigest::matches(kToken, QByteArray()));
    QVERIFY(!TokenDigest::matches(kToken, digest.chopped(1)));
    QVERIFY(!TokenDigest::matches(QByteArray(), QByteArray()));
    QVERIFY(TokenDigest::equalInConstantTime("abc", "abc"));
    QVERIFY(!TokenDigest::equalInConstantTime("abc", "abd"));
    QVERIFY(!TokenDigest::equalInConstantTime("abc", "ab"));
}

QTEST_APPLESS_MAIN(TstAgentHello)
#include "tst_agenthello.moc"
