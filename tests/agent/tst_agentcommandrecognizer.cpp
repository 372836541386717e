// SPDX-License-Identifier: GPL-3.0-or-later
// The agent's command recogniser: commands found by content however the stream is cut into reads.

#include "agent/AgentCommandRecognizer.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

namespace {

using Command = AgentCommandRecognizer::Command;

using Received = AgentCommandRecognizer::Received;

// A command as it was on the wire: its word, then for LIGAR the digits it carried.
QString wireText(const Received& received)
{
    return QString::fromLatin1(AgentCommandRecognizer::commandText(received.command)
        + received.mac.toHex().toUpper() + received.password.toHex().toUpper());
}

QString names(const QList<Received>& commands)
{
    QStringList list;
    for (const Received& received : commands)
        list.append(wireText(received));
    return list.join(QLatin1Char(' '));
}

const QByteArray kLigar1("LIGAR001A2B3C4D5E000000000000");
const QByteArray kLigar2("LIGARAABBCCDDEEFF0102030405FE");

// Written apart from the class on purpose: the leftmost whole command, then on after it. LIGAR
// is found as its word and then a check of the 24 characters after it.
QList<Received> referenceScan(const QByteArray& stream)
{
    static const QRegularExpression ligarDigits(QStringLiteral("\\A[0-9A-F]{24}"));
    const QList<Command> all { Command::Reiniciar, Command::Desligar, Command::CapMac, Command::Ligar };
    QList<Received> found;
    qsizetype from = 0;
    for (;;) {
        qsizetype best = -1;
        Received bestCommand;
        for (Command command : all) {
            const QByteArray word = AgentCommandRecognizer::commandText(command);
            for (qsizetype at = stream.indexOf(word, from); at >= 0; at = stream.indexOf(word, at + 1)) {
                Received candidate;
                candidate.command = command;
                if (command == Command::Ligar) {
                    const QString digits = QString::fromLatin1(stream.mid(at + word.size(), 24));
                    if (!ligarDigits.match(digits).hasMatch())
                        continue;
                    candidate.mac = QByteArray::fromHex(digits.left(12).toLatin1());
                    candidate.password = QByteArray::fromHex(digits.mid(12).toLatin1());
                }
                if (best < 0 || at < best) {
                    best = at;
                    bestCommand = candidate;
                }
                break;
            }
        }
        if (best < 0)
            return found;
        found.append(bestCommand);
        from = best + wireText(bestCommand).size();
    }
}

} // namespace

class TstAgentCommandRecognizer : public QObject
{
    Q_OBJECT

private slots:
    void feed_data();
    void feed();
    void tailIsBoundedOnGarbage();
    void tailKeepsOnlyWhatCanStillBecomeACommand();
    void resetForgetsAPartialCommand();
    void anyCutOfAStreamFindsTheSameCommands();
    void ignoredBytesAreWhatIsNeitherCommandNorKept();
};

void TstAgentCommandRecognizer::feed_data()
{
    // One entry of "expected" per read: the commands that read completes, in order.
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("REINICIAR alone") << QByteArrayList { "REINICIAR" } << QStringList { "REINICIAR" };
    QTest::newRow("DESLIGAR alone") << QByteArrayList { "DESLIGAR" } << QStringList { "DESLIGAR" };
    QTest::newRow("CAPMAC alone") << QByteArrayList { "CAPMAC" } << QStringList { "CAPMAC" };
    QTest::newRow("two in one read") << QByteArrayList { "REINICIARDESLIGAR" }
                                     << QStringList { "REINICIAR DESLIGAR" };
    QTest::newRow("three in one read")
        << QByteArrayList { "CAPMACREINICIARDESLIGAR" } << QStringList { "CAPMAC REINICIAR DESLIGAR" };
    QTest::newRow("same command twice in one read")
        << QByteArrayList { "CAPMACCAPMAC" } << QStringList { "CAPMAC CAPMAC" };
    QTest::newRow("split over two reads")
        << QByteArrayList { "REINI", "CIAR" } << QStringList { "", "REINICIAR" };
    QTest::newRow("split over three reads")
        << QByteArrayList { "DES", "LIG", "AR" } << QStringList { "", "", "DESLIGAR" };
    QTest::newRow("one byte a read") << QByteArrayList { "C", "A", "P", "M", "A", "C" }
                                     << QStringList { "", "", "", "", "", "CAPMAC" };
    QTest::newRow("whole command, then the start of the next")
        << QByteArrayList { "REINICIARDES", "LIGAR" } << QStringList { "REINICIAR", "DESLIGAR" };
    QTest::newRow("last byte of one read completes it")
        << QByteArrayList { "xxREINICIA", "R" } << QStringList { "", "REINICIAR" };
    QTest::newRow("garbage around") << QByteArrayList { QByteArray("\x00\xff zz REINICIAR\r\n??", 19) }
                                    << QStringList { "REINICIAR" };
    QTest::newRow("garbage around split command")
        << QByteArrayList { "abcDESL", "IGARxyz" } << QStringList { "", "DESLIGAR" };
    QTest::newRow("garbage inside a command") << QByteArrayList { "CA", "xPMAC" } << QStringList { "", "" };
    QTest::newRow("blank inside a command") << QByteArrayList { "DESLI GAR" } << QStringList { "" };
    QTest::newRow("garbage only") << QByteArrayList { "hello", "MAC001122", "??" }
                                  << QStringList { "", "", "" };
    QTest::newRow("partial prefix then other command")
        << QByteArrayList { "REINI", "DESLIGAR" } << QStringList { "", "DESLIGAR" };
    QTest::newRow("partial prefix then same command")
        << QByteArrayList { "REINICI", "REINICIAR" } << QStringList { "", "REINICIAR" };
    QTest::newRow("partial prefix and other command in one read")
        << QByteArrayList { "DESLIGCAPMAC" } << QStringList { "CAPMAC" };
    QTest::newRow("lower case ignored")
        << QByteArrayList { "reiniciar", "desligar", "capmac" } << QStringList { "", "", "" };
    QTest::newRow("mixed case ignored")
        << QByteArrayList { "Reiniciar", "DESLIGAr", "CapMac" } << QStringList { "", "", "" };
    QTest::newRow("reported once, not again on later reads")
        << QByteArrayList { "REINICIAR", "", "X", "CIAR" } << QStringList { "REINICIAR", "", "", "" };
    QTest::newRow("a byte belongs to one command only")
        << QByteArrayList { "DESLIGAREINICIAR" } << QStringList { "DESLIGAR" };
    QTest::newRow("empty reads") << QByteArrayList { "", "CAP", "", "MAC", "" }
                                 << QStringList { "", "", "", "CAPMAC", "" };
    QTest::newRow("command after a long garbage read")
        << QByteArrayList { QByteArray(100000, 'z'), "DESLIGAR" } << QStringList { "", "DESLIGAR" };

    // LIGAR carries its digits; DESLIGAR holds its word but is never read as it.
    QTest::newRow("LIGAR alone") << QByteArrayList { kLigar1 } << QStringList { kLigar1 };
    QTest::newRow("LIGAR word without digits") << QByteArrayList { "LIGAR" } << QStringList { "" };
    QTest::newRow("DESLIGAR is not LIGAR") << QByteArrayList { "DESLIGAR" } << QStringList { "DESLIGAR" };
    QTest::newRow("DESLIGAR followed by digits is still DESLIGAR")
        << QByteArrayList { "DESLIGAR001A2B3C4D5E000000000000" } << QStringList { "DESLIGAR" };
    QTest::newRow("DESLIGAR split inside LIGAR's word")
        << QByteArrayList { "DES", "LIGAR001A2B3C4D5E000000000000" } << QStringList { "", "DESLIGAR" };
    QTest::newRow("DESLIGAR split at LIGAR's word") << QByteArrayList { "DESLI", "GAR001A2B3C4D5E",
        "000000000000" } << QStringList { "", "DESLIGAR", "" };
    QTest::newRow("LIGAR split in its digits")
        << QByteArrayList { "LIGAR001A2B", "3C4D5E0000", "00000000" } << QStringList { "", "", kLigar1 };
    QTest::newRow("LIGAR one byte short, then a new read completes it")
        << QByteArrayList { kLigar1.left(28), kLigar1.right(1) } << QStringList { "", kLigar1 };
    QTest::newRow("LIGAR, then the other commands in one read")
        << QByteArrayList { kLigar1 + "REINICIARDESLIGARCAPMAC" + kLigar2 }
        << QStringList { QString::fromLatin1(kLigar1) + " REINICIAR DESLIGAR CAPMAC " + kLigar2 };
    QTest::newRow("LIGAR twice in one read")
        << QByteArrayList { kLigar2 + kLigar1 } << QStringList { kLigar2 + ' ' + kLigar1 };
    QTest::newRow("DESLIGAR then LIGAR, cut between") << QByteArrayList { "DESLIGARLIG",
        "AR001A2B3C4D5E000000000000" } << QStringList { "DESLIGAR", kLigar1 };
    QTest::newRow("lower-case digits are no LIGAR")
        << QByteArrayList { "LIGAR001a2b3c4d5e000000000000" } << QStringList { "" };
    QTest::newRow("too few digits, then another command")
        << QByteArrayList { "LIGAR001A2B3C4D5ECAPMAC" } << QStringList { "CAPMAC" };
    QTest::newRow("digits of an unfinished LIGAR give way to CAPMAC, cut inside")
        << QByteArrayList { "LIGAR0123456789CA", "PMAC" } << QStringList { "", "CAPMAC" };
    QTest::newRow("more digits than LIGAR takes are left over")
        << QByteArrayList { kLigar1 + "ABCDEF" } << QStringList { kLigar1 };
    QTest::newRow("no old word inside LIGAR's digits") << QByteArrayList { "LIGARCAPMACCAPMACCAPMACCAPMAC" }
                                                       << QStringList { "CAPMAC CAPMAC CAPMAC CAPMAC" };
}

void TstAgentCommandRecognizer::feed()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(QStringList, expected);
    QCOMPARE(reads.size(), expected.size());

    AgentCommandRecognizer recognizer;
    for (qsizetype i = 0; i < reads.size(); ++i) {
        QCOMPARE(names(recognizer.feed(reads.at(i))), expected.at(i));
        QVERIFY(recognizer.tail().size() <= AgentCommandRecognizer::maxTailLength());
    }
}

void TstAgentCommandRecognizer::tailIsBoundedOnGarbage()
{
    QCOMPARE(AgentCommandRecognizer::maxTailLength(), 28); // LIGAR and its 24 digits, less one byte

    QRandomGenerator random(20240611);
    AgentCommandRecognizer recognizer;
    int found = 0;
    for (int i = 0; i < 2000; ++i) {
        QByteArray garbage(int(random.bounded(1, 2048)), Qt::Uninitialized);
        for (char& c : garbage)
            c = char(random.bounded(256));
        found += int(recognizer.feed(garbage).size());
        QVERIFY(recognizer.tail().size() <= AgentCommandRecognizer::maxTailLength());
    }
    QCOMPARE(found, 0);
}

void TstAgentCommandRecognizer::tailKeepsOnlyWhatCanStillBecomeACommand()
{
    AgentCommandRecognizer recognizer;
    recognizer.feed("zzzzREINICIA");
    QCOMPARE(recognizer.tail(), QByteArray("REINICIA"));
    recognizer.feed("q");
    QCOMPARE(recognizer.tail(), QByteArray());
    recognizer.feed("xyzCA");
    QCOMPARE(recognizer.tail(), QByteArray("CA"));
    recognizer.feed("PMAC");
    QCOMPARE(recognizer.tail(), QByteArray()); // reported, nothing of it kept
    recognizer.feed("xxLIGAR001A");
    QCOMPARE(recognizer.tail(), QByteArray("LIGAR001A"));
    recognizer.feed("2b"); // lower case: no digit of a command
    QCOMPARE(recognizer.tail(), QByteArray());
    recognizer.feed("DESLIGA");
    QCOMPARE(recognizer.tail(), QByteArray("DESLIGA"));
}

void TstAgentCommandRecognizer::resetForgetsAPartialCommand()
{
    AgentCommandRecognizer recognizer;
    QVERIFY(recognizer.feed("REINI").isEmpty());
    recognizer.reset();
    QVERIFY(recognizer.feed("CIAR").isEmpty());
}

void TstAgentCommandRecognizer::anyCutOfAStreamFindsTheSameCommands()
{
    // Commands, pieces of commands, near misses and noise, cut into reads at random places.
    const QByteArrayList pieces { "REINICIAR", "DESLIGAR", "CAPMAC", "REINI", "DESLIG", "CAPMA", "C", "R",
        "AR", "reiniciar", "MAC", "x", "\r\n", QByteArray(1, '\0'), "LIGAR", "DESLIGAR", kLigar1, kLigar2,
        kLigar1.left(17), "00", "0A1B2C3D4E5F", "LIG" };
    QRandomGenerator random(7);
    for (int round = 0; round < 500; ++round) {
        QByteArray stream;
        const int count = int(random.bounded(1, 40));
        for (int i = 0; i < count; ++i)
            stream += pieces.at(int(random.bounded(int(pieces.size()))));

        AgentCommandRecognizer recognizer;
        QList<Received> found;
        qsizetype at = 0;
        while (at < stream.size()) {
            const qsizetype length = std::min<qsizetype>(random.bounded(1, 12), stream.size() - at);
            found += recognizer.feed(stream.mid(at, length));
            at += length;
        }
        QCOMPARE(names(found), names(referenceScan(stream)));
    }
}

void TstAgentCommandRecognizer::ignoredBytesAreWhatIsNeitherCommandNorKept()
{
    AgentCommandRecognizer recognizer;
    QCOMPARE(recognizer.feed("xxREINICIARyy").size(), 1);
    QCOMPARE(recognizer.ignoredBytes(), 4);
    // The start of a command is kept, not counted, until it can no longer become one.
    QVERIFY(recognizer.feed("DESLI").isEmpty());
    QCOMPARE(recognizer.ignoredBytes(), 4);
    QVERIFY(recognizer.feed("Gx").isEmpty());
    QCOMPARE(recognizer.ignoredBytes(), 11);
    // A read as long as the agent's read limit: all of it counted, nothing of it kept.
    QVERIFY(recognizer.feed(QByteArray(AgentCommandRecognizer::kMaxReadBytes, 'z')).isEmpty());
    QCOMPARE(recognizer.ignoredBytes(), 11 + AgentCommandRecognizer::kMaxReadBytes);
    QVERIFY(recognizer.tail().isEmpty());
    // A new connection starts a new stream: the start of a command kept from the old one is
    // ignored after all, and the count goes on.
    recognizer.feed("CAP");
    recognizer.reset();
    QCOMPARE(recognizer.ignoredBytes(), 14 + AgentCommandRecognizer::kMaxReadBytes);
}

QTEST_GUILESS_MAIN(TstAgentCommandRecognizer)
#include "tst_agentcommandrecognizer.moc"
