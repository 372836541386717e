// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-banco ligar and the wake settings: one line per station, exit 1 when any failed, the stored
// rounds and port obeyed; and the systemd timer pair that runs it.

#include "core/MacAddress.h"
#include "data/Database.h"
#include "data/StationStore.h"
#include "net/MagicPacket.h"
#include "support/LanNamespaces.h"
#include "support/NetNamespace.h"
#include "support/StampedReceiver.h"
#include "support/TempDatabase.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <cstdio>
#include <memory>

namespace {

const QString kLansChildMode = QStringLiteral("banco-ligar-lans");
const QString kMacA = QStringLiteral("001A2B3C4D5E");
const QString kMacB = QStringLiteral("00:1a:2b:3c:4d:5f"); // captured from an agent, with separators
const QByteArray kPassword = QByteArray::fromHex("A1B2C3D4E5F6");

struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

Outcome banco(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco"), arguments);
    Outcome outcome;
    if (!process.waitForStarted(30000) || !process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        outcome.err = QStringLiteral("kelvarin-banco did not finish");
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

Station station(const QString& nome, const QString& ip, const QString& mac)
{
    Station s;
    s.nome = nome;
    s.host = nome.toLower();
    s.ip = ip;
    s.macAdress = mac;
    return s;
}

// SALA01 and SALA02 with MACs, SALA03 without, SALA04 deleted.
void fillRegister()
{
    const StationStore store;
    store.insertStation(station(QStringLiteral("SALA01"), QStringLiteral("10.1.0.21"), kMacA));
    store.insertStation(station(QStringLiteral("SALA02"), QStringLiteral("10.2.0.22"), kMacB));
    store.insertStation(station(QStringLiteral("SALA03"), QStringLiteral("10.2.0.23"), QString()));
    const int deleted
        = store.insertStation(station(QStringLiteral("SALA04"), QStringLiteral("10.2.0.24"), kMacA));
    store.setDeleted(deleted, true);
    store.setWolPassword(kPassword);
}

int childFailure(int code, const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    return code;
}

// Every datagram until none has come for a quiet while after the expected ones, each with the
// time the kernel took it in: the test reading one LAN while the other's wait is no delay of theirs.
QList<StampedReceiver::Datagram> collect(StampedReceiver& socket, int expected)
{
    QList<StampedReceiver::Datagram> received;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        const int wait = received.size() >= expected ? 300 : int(deadline.remainingTime());
        const QList<StampedReceiver::Datagram> waiting = socket.take();
        if (waiting.isEmpty() && !socket.wait(wait))
            break;
        received += waiting;
    }
    return received;
}

QByteArray packetFor(const QString& mac)
{
    return MagicPacket::build(*MacAddress::parse(mac), kPassword);
}

// Two LANs, the default route on the first. Two rounds to port 2051 for every active station:
// each LAN gets each station's packet in both rounds, a round apart, and the station without a
// MAC makes the exit code 1.
int runLansChild()
{
    if (!NetNamespace::insidePrivateNamespace())
        return childFailure(10, QStringLiteral("not inside a private network namespace: nothing sent"));
    LanNamespaces lans;
    const int a = lans.addLan({ QStringLiteral("10.1.0.1/24") }, { QStringLiteral("10.1.0.2/24") });
    const int b
        = a < 0 ? -1 : lans.addLan({ QStringLiteral("10.2.0.1/24") }, { QStringLiteral("10.2.0.2/24") });
    if (b < 0 || !lans.ip({ "route", "del", "255.255.255.255/32", "dev", "lo" })
        || !lans.ip({ "route", "add", "default", "via", "10.1.0.2" }))
        return childFailure(11, lans.error());
    const std::unique_ptr<QUdpSocket> onA = lans.udpSocketIn(a, QHostAddress::AnyIPv4, 2051);
    const std::unique_ptr<QUdpSocket> onB = lans.udpSocketIn(b, QHostAddress::AnyIPv4, 2051);
    if (!onA || !onB)
        return childFailure(12, lans.error());

    TempDatabase db;
    if (!db.isValid())
        return childFailure(13, QStringLiteral("no database"));
    fillRegister();
    Database::close();
    const QStringList onDb { QStringLiteral("--banco"), db.folder() };
    if (banco(onDb + QStringList { "repeticoes-wol", "2" }).exitCode != 0
        || banco(onDb + QStringList { "porta-wol", "2051" }).exitCode != 0)
        return childFailure(14, QStringLiteral("the settings were not stored"));

    StampedReceiver stampedA(onA->socketDescriptor());
    StampedReceiver stampedB(onB->socketDescriptor());
    if (!stampedA.isValid() || !stampedB.isValid())
        return childFailure(12, QStringLiteral("no arrival stamps on the LANs' sockets"));
    QProcess wake;
    wake.start(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco"), onDb + QStringList { "ligar", "--todas" });
    const QList<StampedReceiver::Datagram> atA = collect(stampedA, 4);
    const QList<StampedReceiver::Datagram> atB = collect(stampedB, 8);
    wake.waitForFinished(30000);
    Outcome all;
    all.exitCode = wake.exitStatus() == QProcess::NormalExit ? wake.exitCode() : -1;
    all.out = QString::fromUtf8(wake.readAllStandardOutput());
    all.err = QString::fromUtf8(wake.readAllStandardError());
    const QStringList lines = all.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (all.exitCode != 1 || lines.size() != 3
        || lines.at(0)
            != QStringLiteral(
                "SALA01 (001A2B3C4D5E): enviado 2 vezes para a porta 2051 — lan0: 255.255.255.255 "
                "(rota do sistema); lan1: 255.255.255.255, 10.2.0.255")
        || !lines.at(1).startsWith(QLatin1String("SALA02 (001A2B3C4D5F): enviado 2 vezes"))
        || lines.at(2) != QLatin1String("SALA03: sem MAC cadastrado"))
        return childFailure(
            15, QStringLiteral("exit %1, output:\n%2%3").arg(all.exitCode).arg(all.out, all.err));

    if (atA.size() != 4 || atB.size() != 8)
        return childFailure(
            16, QStringLiteral("LAN a got %1, LAN b %2 datagrams").arg(atA.size()).arg(atB.size()));
    QList<StampedReceiver::Datagram> ofA;
    for (const StampedReceiver::Datagram& datagram : atA) {
        if (datagram.data != packetFor(kMacA) && datagram.data != packetFor(kMacB))
            return childFailure(
                17, QStringLiteral("unexpected datagram %1").arg(QString::fromLatin1(datagram.data.toHex())));
        if (datagram.data == packetFor(kMacA))
            ofA.append(datagram);
    }
    // The rounds are kept apart; only the lower bound is the behaviour, the rest is the machine.
    const qint64 apart = ofA.size() == 2 ? StampedReceiver::msBetween(ofA.at(0), ofA.at(1)) : -1;
    if (apart < 90)
        return childFailure(18, QStringLiteral("SALA01's two packets: %1 ms apart").arg(apart));

    // One station by name, letter case aside: exit 0 and one line.
    const Outcome one = banco(onDb + QStringList { "ligar", "sala02" });
    if (one.exitCode != 0 || one.out.count(QLatin1Char('\n')) != 1
        || !one.out.startsWith(QLatin1String("SALA02 (")))
        return childFailure(
            19, QStringLiteral("exit %1, output:\n%2%3").arg(one.exitCode).arg(one.out, one.err));
    return 0;
}

} // namespace

class TstBancoLigar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void usageErrors_data();
    void usageErrors();
    void unknownStationFailsAndSendsNothing();
    void settingsShowSetAndRefuse_data();
    void settingsShowSetAndRefuse();
    void wakesEveryStationOnEveryLan();
    void timerPairVerifies_data();
    void timerPairVerifies();

private:
    std::unique_ptr<TempDatabase> m_db;
};

void TstBancoLigar::initTestCase()
{
    if (NetNamespace::childMode() == kLansChildMode)
        NetNamespace::exitChild(runLansChild());
}

void TstBancoLigar::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing to wake") << QStringList { "ligar" } << "espera os nomes das estações ou --todas";
    QTest::newRow("names and --todas")
        << QStringList { "ligar", "SALA01", "--todas" } << "espera os nomes das estações ou --todas";
    QTest::newRow("--todas elsewhere")
        << QStringList { "list", "--todas" } << "--todas só vale com ligar, reiniciar, desligar";
    // The commands for the running console take names, a room or every station: one of them.
    QTest::newRow("reiniciar, nothing")
        << QStringList { "reiniciar" } << "espera os nomes das estações, --sala ou --todas";
    QTest::newRow("estado, names and --sala") << QStringList { "estado", "SALA01", "--sala", "Lab" }
                                              << "espera os nomes das estações, --sala ou --todas";
    QTest::newRow("desligar, --sala and --todas") << QStringList { "desligar", "--sala", "Lab", "--todas" }
                                                  << "espera os nomes das estações, --sala ou --todas";
    QTest::newRow("--sala elsewhere")
        << QStringList { "import", "--sala", "Lab" } << "--sala só vale com list, ligar";
    QTest::newRow("--sala empty") << QStringList { "reiniciar", "--sala", " " } << "--sala precisa do nome";
    QTest::newRow("--verificar elsewhere")
        << QStringList { "reiniciar", "--verificar", "SALA01" } << "--verificar só vale com o comando ligar";
    QTest::newRow("ligar --sala without --verificar")
        << QStringList { "ligar", "--sala", "Lab" } << "use-o com --verificar";
    QTest::newRow("a name with a line break")
        << QStringList { "reiniciar", "SALA\n01" } << "nome de estação inválido";
    QTest::newRow("repeats not a number") << QStringList { "repeticoes-wol", "dois" } << "espera um número";
    QTest::newRow("two ports") << QStringList { "porta-wol", "9", "10" } << "espera no máximo um número";
    QTest::newRow("two TLS ports") << QStringList { "porta-tls", "9", "10" } << "espera no máximo um número";
    QTest::newRow("TLS port not a number") << QStringList { "porta-tls", "x" } << "espera um número";
}

void TstBancoLigar::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const Outcome outcome = banco(QStringList { "--banco", dir.path() } + arguments);
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.err.contains(message), qPrintable(outcome.err));
    QVERIFY(outcome.out.isEmpty());
}

void TstBancoLigar::unknownStationFailsAndSendsNothing()
{
    // Nothing here has a MAC to send to, so this runs on the machine's own network safely.
    TempDatabase db;
    QVERIFY(db.isValid());
    fillRegister();
    Database::close();
    const Outcome outcome = banco({ "--banco", db.folder(), "ligar", "SALA09", "SALA03", "SALA04" });
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.out,
        QStringLiteral("SALA09: estação não encontrada\nSALA03: sem MAC cadastrado\n"
                       "SALA04: estação não encontrada\n"));
}

void TstBancoLigar::settingsShowSetAndRefuse_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("byDefault");
    QTest::addColumn<QString>("good");
    QTest::addColumn<QString>("tooLow");
    QTest::addColumn<QString>("tooHigh");
    QTest::newRow("repeats") << "repeticoes-wol"
                             << "1"
                             << "5"
                             << "0"
                             << "6";
    QTest::newRow("port") << "porta-wol"
                          << "2050"
                          << "9"
                          << "0"
                          << "65536";
    QTest::newRow("prefix") << "prefixo-wol"
                            << "24"
                            << "16"
                            << "7"
                            << "31";
    QTest::newRow("wait") << "espera-wol"
                          << "180"
                          << "600"
                          << "9"
                          << "3601";
    // Not a wake setting, but shown, set and refused the same way.
    QTest::newRow("tls port") << "porta-tls"
                              << "201"
                              << "8201"
                              << "0"
                              << "65536";
}

void TstBancoLigar::settingsShowSetAndRefuse()
{
    QFETCH(QString, command);
    QFETCH(QString, byDefault);
    QFETCH(QString, good);
    QFETCH(QString, tooLow);
    QFETCH(QString, tooHigh);
    TempDatabase db;
    QVERIFY(db.isValid());
    Database::close();
    const QStringList onDb { "--banco", db.folder(), command };

    QCOMPARE(banco(onDb).out, byDefault + '\n');
    for (const QString& refused : { tooLow, tooHigh }) {
        const Outcome outcome = banco(onDb + QStringList { refused });
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY2(outcome.err.contains(QStringLiteral("não ") + refused), qPrintable(outcome.err));
    }
    QCOMPARE(banco(onDb).out, byDefault + '\n');
    QCOMPARE(banco(onDb + QStringList { good }).exitCode, 0);
    QCOMPARE(banco(onDb).out, good + '\n');
}

void TstBancoLigar::wakesEveryStationOnEveryLan()
{
    const NetNamespace::Result child = NetNamespace::runSelf(kLansChildMode);
    if (!child.ran)
        QSKIP(qPrintable(child.skipReason));
    QVERIFY2(!child.timedOut, "the child in the namespace did not finish");
    QVERIFY2(child.exitCode == 0, child.errors.constData());
}

void TstBancoLigar::timerPairVerifies_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QByteArray>("execStart");
    QTest::addColumn<QByteArray>("onCalendar");
    QTest::newRow("the morning wake")
        << QStringLiteral("kelvarin-ligar") << QByteArray("/usr/bin/kelvarin-banco ligar --todas")
        << QByteArray("Mon..Fri 07:30");
    QTest::newRow("the plans due") << QStringLiteral("kelvarin-agenda")
                                   << QByteArray("/usr/bin/kelvarin-banco agenda run --devidos")
                                   << QByteArray("*-*-* *:*:00");
}

void TstBancoLigar::timerPairVerifies()
{
    QFETCH(QString, unit);
    QFETCH(QByteArray, execStart);
    QFETCH(QByteArray, onCalendar);
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    // The units as shipped, but with ExecStart naming the program just built: verify checks that
    // the program exists, and this machine has none installed.
    QTemporaryDir dir;
    const QString source = QStringLiteral(KELVARIN_SOURCE_DIR "/packaging/systemd/");
    for (const QString& name : { unit + QStringLiteral(".service"), unit + QStringLiteral(".timer") }) {
        QFile in(source + name);
        QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(in.fileName()));
        QByteArray text = in.readAll();
        if (name.endsWith(QLatin1String(".service"))) {
            QVERIFY(text.contains("\nExecStart=" + execStart + '\n'));
            text.replace("/usr/bin/kelvarin-banco", KELVARIN_BIN_DIR "/kelvarin-banco");
        } else {
            QVERIFY(text.contains("\nOnCalendar=" + onCalendar + '\n'));
        }
        QFile out(dir.filePath(name));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text);
    }
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(analyze,
        { QStringLiteral("verify"), dir.filePath(unit + QStringLiteral(".timer")),
            dir.filePath(unit + QStringLiteral(".service")) });
    QVERIFY(verify.waitForFinished(60000));
    const QByteArray said = verify.readAll();
    if (verify.exitCode() != 0 && said.contains("Failed to initialize manager"))
        QSKIP(qPrintable(QStringLiteral("systemd-analyze cannot run here: ") + QString::fromLocal8Bit(said)));
    QVERIFY2(verify.exitCode() == 0, said.constData());
    QVERIFY2(said.trimmed().isEmpty(), said.constData());
}

QTEST_GUILESS_MAIN(TstBancoLigar)
#include "tst_bancoligar.moc"
