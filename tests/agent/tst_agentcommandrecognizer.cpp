// The agent's command recogniser: commands found by content however the stream is cut into reads.

#include "agent/AgentCommandRecognizer.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

namespace {

using Command = AgentCommandRecognizer::Command;

QString names(const QList<Command>& commands)
{
    QStringList list;
    for (Command command : commands)
        list.append(QString::fromLatin1(AgentCommandRecognizer::commandText(command)));
    return list.join(QLatin1Char(' '));
}

// Written apart from the class on purpose: the leftmost whole command, then on after it.
QList<Command> referenceScan(const QByteArray& stream)
{
    const QList<Command> all { Command::Reiniciar, Command::Desligar, Command::CapMac };
    QList<Command> found;
    qsizetype from = 0;
    for (;;) {
        qsizetype best = -1;
        Command bestCommand = Command::Reiniciar;
        for (Command command : all) {
            const qsizetype at = stream.indexOf(AgentCommandRecognizer::commandText(command), from);
            if (at >= 0 && (best < 0 || at < best)) {
                best = at;
                bestCommand = command;
            }
        }
        if (best < 0)
            return found;
        found.append(bestCommand);
        from = best + AgentCommandRecognizer::commandText(bestCommand).size();
    }
}

} // namespace

class TestAgentCommandRecognizer : public QObject
{
    Q_OBJECT

private slots:
    void feed_data();
    void feed();
    void tailIsBoundedOnGarbage();
    void tailKeepsOnlyWhatCanStillBecomeACommand();
    void resetForgetsAPartialCommand();
    void anyCutOfAStreamFindsTheSameCommands();
};

void TestAgentCommandRecognizer::feed_data()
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
}

void TestAgentCommandRecognizer::feed()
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

void TestAgentCommandRecognizer::tailIsBoundedOnGarbage()
{
    QCOMPARE(AgentCommandRecognizer::maxTailLength(), 8); // "REINICIAR" less one byte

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

void TestAgentCommandRecognizer::tailKeepsOnlyWhatCanStillBecomeACommand()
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
}

void TestAgentCommandRecognizer::resetForgetsAPartialCommand()
{
    AgentCommandRecognizer recognizer;
    QVERIFY(recognizer.feed("REINI").isEmpty());
    recognizer.reset();
    QVERIFY(recognizer.feed("CIAR").isEmpty());
}

void TestAgentCommandRecognizer::anyCutOfAStreamFindsTheSameCommands()
{
    // Commands, pieces of commands, near misses and noise, cut into reads at random places.
    const QByteArrayList pieces { "REINICIAR", "DESLIGAR", "CAPMAC", "REINI", "DESLIG", "CAPMA", "C", "R",
        "AR", "reiniciar", "MAC", "x", "\r\n", QByteArray(1, '\0') };
    QRandomGenerator random(7);
    for (int round = 0; round < 500; ++round) {
        QByteArray stream;
        const int count = int(random.bounded(1, 40));
        for (int i = 0; i < count; ++i)
            stream += pieces.at(int(random.bounded(int(pieces.size()))));

        AgentCommandRecognizer recognizer;
        QList<Command> found;
        qsizetype at = 0;
        while (at < stream.size()) {
            const qsizetype length = std::min<qsizetype>(random.bounded(1, 12), stream.size() - at);
            found += recognizer.feed(stream.mid(at, length));
            at += length;
        }
        QCOMPARE(names(found), names(referenceScan(stream)));
    }
}

QTEST_GUILESS_MAIN(TestAgentCommandRecognizer)
#include "tst_agentcommandrecognizer.moc"
