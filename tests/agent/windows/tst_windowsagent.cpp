// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows agent (kelvarin-agent.exe) under Wine: against the real console on loopback, a TLS listener
// with the pinned certificate and with another, its configuration's access list, its installer and
// service, and inside a LAN namespace for CAPMAC and LIGAR.

#include "core/MacAddress.h"
#include "core/Protocol.h"
#include "net/AgentServer.h"
#include "net/MagicPacket.h"
#include "support/LanNamespaces.h"
#include "support/NetNamespace.h"
#include "support/TlsIdentity.h"
#include "support/WineAgentProcess.h"
#include "support/WinePrefix.h"
#include "support/console/ConsoleFixture.h"
#include "ui/TfrmInicial.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <cstdio>
#include <memory>

namespace {

constexpr int kWaitMs = 30000;
const QString kLanChildMode = QStringLiteral("windows-agent-lan");
const QString kPrefixVariable = QStringLiteral("KELVARIN_TEST_WINEPREFIX_FOLDER");
const QByteArray kToken = "abcdefghijklmnopqrstuvwxyz012345";

int childFailure(int code, const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    return code;
}

QString writeFile(const QString& path, const QByteArray& text, QFileDevice::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(text);
    file.close();
    file.setPermissions(permissions);
    return path;
}

const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Inside a namespace of the test's own: the agent on a LAN of two ends, the console's end a plain
// listener. CAPMAC must bring the MAC of the agent's interface as Wine reports it (the card's own), and
// LIGAR the magic packet on that LAN.
int runLanChild()
{
    if (!NetNamespace::insidePrivateNamespace())
        return childFailure(10, QStringLiteral("not inside a private network namespace: nothing sent"));
    LanNamespaces lans;
    const int a = lans.addLan({ QStringLiteral("10.1.0.1/24") }, { QStringLiteral("10.1.0.2/24") });
    if (a < 0 || !lans.ip({ "route", "del", "255.255.255.255/32", "dev", "lo" }))
        return childFailure(11, lans.error());
    const std::unique_ptr<QUdpSocket> onA = lans.udpSocketIn(a, QHostAddress::AnyIPv4, 2050);
    const std::unique_ptr<QTcpServer> console
        = lans.tcpServerIn(a, QHostAddress(QStringLiteral("10.1.0.2")), 200);
    if (!onA || !console)
        return childFailure(12, lans.error());
    // What this namespace's system says the card is (sysfs would show the machine's own).
    const QByteArray mac = QNetworkInterface::interfaceFromName(lans.lan(a).serverInterface)
                               .hardwareAddress()
                               .toLatin1()
                               .replace(':', "")
                               .toUpper();
    if (mac.size() != 12)
        return childFailure(13, QStringLiteral("no MAC of %1").arg(lans.lan(a).serverInterface));

    // The prefix's wineserver starts anew here, so Wine sees this namespace's interfaces.
    WinePrefix prefix(QString::fromLocal8Bit(qgetenv(kPrefixVariable.toLatin1())));
    QTemporaryDir dir;
    const QString config = writeFile(dir.filePath(QStringLiteral("agent.conf")), "", kOwnerOnly);
    WineAgentProcess agent(prefix,
        { QStringLiteral("--server"), QStringLiteral("10.1.0.2"), QStringLiteral("--dry-run"),
            QStringLiteral("--config"), WinePrefix::windowsPath(config) });
    if (!agent.start())
        return childFailure(14, QStringLiteral("wine did not start"));
    if (!console->waitForNewConnection(kWaitMs))
        return childFailure(15, QStringLiteral("the agent did not connect: %1").arg(agent.log()));
    QTcpSocket* link = console->nextPendingConnection();
    link->write("CAPMAC");
    QByteArray reply;
    QDeadlineTimer deadline(kWaitMs);
    while (
        reply.size() < 15 && !deadline.hasExpired() && link->waitForReadyRead(int(deadline.remainingTime())))
        reply += link->readAll();
    if (reply != "MAC" + mac)
        return childFailure(16,
            QStringLiteral("CAPMAC replied '%1', the card is %2: %3")
                .arg(QString::fromLatin1(reply), QString::fromLatin1(mac), agent.log()));

    const QByteArray wakeMac = QByteArray::fromHex("001A2B3C4D5E");
    const QByteArray password = QByteArray::fromHex("A1B2C3D4E5F6");
    link->write(Protocol::ligar(wakeMac, password));
    link->flush();
    if (!agent.waitForLog(QStringLiteral("command LIGAR 001A2B3C4D5E: sent on")))
        return childFailure(17, QStringLiteral("no LIGAR sent: %1").arg(agent.log()));
    QList<QNetworkDatagram> received;
    deadline.setRemainingTime(5000);
    while (!deadline.hasExpired()
        && onA->waitForReadyRead(received.isEmpty() ? int(deadline.remainingTime()) : 500)) {
        while (onA->hasPendingDatagrams())
            received << onA->receiveDatagram();
    }
    const QByteArray packet
        = MagicPacket::build(*MacAddress::parse(QStringLiteral("001A2B3C4D5E")), password);
    QStringList destinations;
    for (const QNetworkDatagram& datagram : received) {
        if (datagram.data() != packet)
            return childFailure(18,
                QStringLiteral("unexpected datagram %1").arg(QString::fromLatin1(datagram.data().toHex())));
        destinations << datagram.destinationAddress().toString();
    }
    if (!destinations.contains(QStringLiteral("10.1.0.255")))
        return childFailure(
            19, QStringLiteral("the LAN got %1: %2").arg(destinations.join(QLatin1Char(' ')), agent.log()));
    agent.stop();
    prefix.shutDown();
    return 0;
}

} // namespace

class TstWindowsAgent : public QObject
{
    Q_OBJECT

private:
    QString configFile(const QByteArray& text, QFileDevice::Permissions permissions = kOwnerOnly)
    {
        return writeFile(m_dir.filePath(QStringLiteral("agent-%1.conf").arg(++m_files)), text, permissions);
    }
    // An agent in a console, dry run, from its own 127.x address unless extra says otherwise.
    std::unique_ptr<WineAgentProcess> agent(const QStringList& arguments)
    {
        auto process = std::make_unique<WineAgentProcess>(*m_prefix, arguments);
        if (!process->start())
            qWarning("wine did not start");
        return process;
    }

    std::unique_ptr<WinePrefix> m_prefix;
    QTemporaryDir m_dir;
    int m_files = 0;

private slots:
    void initTestCase();
    void cleanup();
    void matchedShownConnectedAndObeyed();
    void restartFloodRunsTheCommandOnce();
    void configOpenToOthersIsRefused_data();
    void configOpenToOthersIsRefused();
    void tlsWithThePinnedCertificate();
    void tlsWithAnotherCertificateObeysNothing();
    void lanInterfaceMacAndWake();
    void installedServiceConnectsUpgradeKeepsConfigUninstallRemovesIt();
};

void TstWindowsAgent::initTestCase()
{
    if (NetNamespace::childMode() == kLanChildMode)
        NetNamespace::exitChild(runLanChild());
    const QString missing = WinePrefix::missing();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    m_prefix = std::make_unique<WinePrefix>();
    QVERIFY2(m_prefix->boot(), qPrintable(m_prefix->error()));
}

void TstWindowsAgent::cleanup()
{
    // Each test's Windows processes end with it.
    if (m_prefix)
        m_prefix->shutDown();
}

void TstWindowsAgent::matchedShownConnectedAndObeyed()
{
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.0.61"));
    QCOMPARE(fixture.open(), QString());
    const quint16 port = fixture.console().serverSocket()->serverPort();
    const auto windows = agent({ QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
        QStringLiteral("--port"), QString::number(port), QStringLiteral("--bind"),
        QStringLiteral("127.0.0.61"), QStringLiteral("--dry-run"), QStringLiteral("--config"),
        WinePrefix::windowsPath(configFile("")) });
    QVERIFY(windows->waitForLog(QStringLiteral("connected to 127.0.0.1:%1 (local 127.0.0.61:").arg(port)));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.icon(QStringLiteral("SALA01")), TfrmInicial::kIconConnected, kWaitMs);

    fixture.focus(QStringLiteral("SALA01"));
    fixture.console().PmReiniciarClick();
    QVERIFY(windows->waitForLog(
        QStringLiteral("command REINICIAR: would run: system restart (InitiateSystemShutdownExW, planned)")));
    fixture.console().PmDesligarClick();
    QVERIFY(windows->waitForLog(
        QStringLiteral("command DESLIGAR: would run: system shutdown (InitiateSystemShutdownExW, planned)")));
    QCOMPARE(windows->count(QStringLiteral("command ")), 2);
    QCOMPARE(fixture.icon(QStringLiteral("SALA01")), TfrmInicial::kIconConnected);
}

void TstWindowsAgent::restartFloodRunsTheCommandOnce()
{
    QTcpServer console;
    QVERIFY(console.listen(QHostAddress::LocalHost, 0));
    const QString ran = m_dir.filePath(QStringLiteral("ran.txt"));
    // A real program, started with CreateProcessW, that leaves a line each time it runs.
    const QByteArray command
        = "C:\\windows\\system32\\cmd.exe /c echo x>>" + WinePrefix::windowsPath(ran).toLatin1();
    const QString path = configFile("server=127.0.0.1\nport=" + QByteArray::number(console.serverPort())
        + "\nreboot_command=" + command + "\npoweroff_command=" + command + "\n");
    const auto windows = agent({ QStringLiteral("--config"), WinePrefix::windowsPath(path) });
    QVERIFY(QTest::qWaitFor([&] { return console.hasPendingConnections(); }, kWaitMs));
    QTcpSocket* link = console.nextPendingConnection();
    QByteArray flood;
    for (int i = 0; i < 2000; ++i)
        flood += i % 3 ? "REINICIAR" : "DESLIGAR";
    link->write(flood + "CAPMAC");
    QByteArray reply;
    QVERIFY(QTest::qWaitFor(
        [&] {
            reply += link->readAll();
            return reply.size() >= 15;
        },
        kWaitMs));
    QVERIFY(windows->waitForLog(QStringLiteral("ignored, a restart or shut-down is already under way")));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(ran).size() > 0, kWaitMs);
    QTest::qWait(500);
    QFile file(ran);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().trimmed(), QByteArray("x"));
    QCOMPARE(windows->count(QStringLiteral("running: ")), 1);
    QCOMPARE(windows->count(QStringLiteral("ignored, a restart")), 1);
}

void TstWindowsAgent::configOpenToOthersIsRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("permissions");
    QTest::addColumn<QString>("refusal"); // empty: it runs
    const QByteArray command = "server=127.0.0.1\nport=1\nreboot_command=C:\\\\tools\\\\limpa.exe\n";
    const QByteArray token = "server=127.0.0.1\nport=1\ntoken=" + kToken + "\n";
    const int owner = int(kOwnerOnly);
    const int everyoneReads = owner | int(QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const int everyoneWrites = everyoneReads | int(QFileDevice::WriteOther);
    QTest::newRow("token, owner only") << token << owner << QString();
    QTest::newRow("command, readable by all") << command << everyoneReads << QString();
    QTest::newRow("token, readable by all")
        << token << everyoneReads << "holds a token and can be read by Everyone";
    QTest::newRow("command, writable by all") << command << everyoneWrites << "can be changed by Everyone";
}

void TstWindowsAgent::configOpenToOthersIsRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(int, permissions);
    QFETCH(QString, refusal);
    // Wine gives a file of this machine the access list its mode says: others' bits are Everyone.
    const QString path = configFile(text, QFileDevice::Permissions(permissions));
    const auto windows
        = agent({ QStringLiteral("--config"), WinePrefix::windowsPath(path), QStringLiteral("--dry-run") });
    if (refusal.isEmpty()) {
        QVERIFY(windows->waitForLog(QStringLiteral("connecting to 127.0.0.1:1")));
        return;
    }
    QCOMPARE(windows->waitForExit(), 2);
    QVERIFY2(windows->log().contains(refusal), qPrintable(windows->log()));
    QVERIFY(!windows->log().contains(QString::fromLatin1(kToken)));
}

void TstWindowsAgent::tlsWithThePinnedCertificate()
{
    TlsIdentity identity;
    QVERIFY2(identity.isValid(), qPrintable(identity.error()));
    QSslServer server;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(identity.certificate());
    configuration.setPrivateKey(identity.key());
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(configuration);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString path = configFile("server=127.0.0.1\nport=" + QByteArray::number(server.serverPort())
        + "\ntls=true\nserver_fingerprint=" + identity.fingerprint().toLatin1() + "\ntoken=" + kToken + "\n");
    const auto windows
        = agent({ QStringLiteral("--config"), WinePrefix::windowsPath(path), QStringLiteral("--dry-run") });

    QVERIFY(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, kWaitMs));
    auto* link = qobject_cast<QSslSocket*>(server.nextPendingConnection());
    QVERIFY(link);
    QVERIFY(QTest::qWaitFor([&] { return link->isEncrypted(); }, kWaitMs));
    QByteArray hello;
    QVERIFY(QTest::qWaitFor(
        [&] {
            hello += link->readAll();
            return hello.contains('\n');
        },
        kWaitMs));
    QCOMPARE(hello, "OLA 1 " + kToken + "\n");
    link->write("REINICIARCAPMAC");
    QVERIFY(windows->waitForLog(QStringLiteral("command REINICIAR: would run")));
    QByteArray reply;
    QVERIFY(QTest::qWaitFor(
        [&] {
            reply += link->readAll();
            return reply.size() >= 15;
        },
        kWaitMs));
    QCOMPARE(reply, QByteArray("MAC000000000000"));
    QVERIFY2(windows->log().contains(
                 QStringLiteral("connected over TLS (1.2) to 127.0.0.1:%1").arg(server.serverPort())),
        qPrintable(windows->log()));
    QVERIFY(windows->log().contains(QStringLiteral("certificate ") + identity.fingerprint()));
    QVERIFY(!windows->log().contains(QString::fromLatin1(kToken)));
}

void TstWindowsAgent::tlsWithAnotherCertificateObeysNothing()
{
    TlsIdentity pinned;
    TlsIdentity other;
    QVERIFY2(pinned.isValid() && other.isValid(), qPrintable(pinned.error() + other.error()));
    QSslServer server;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(other.certificate());
    configuration.setPrivateKey(other.key());
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(configuration);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Whatever it sends from the start of the link, the agent must look at none of it.
    QList<QSslSocket*> links;
    connect(&server, &QSslServer::pendingConnectionAvailable, &server, [&] {
        while (server.hasPendingConnections()) {
            auto* link = qobject_cast<QSslSocket*>(server.nextPendingConnection());
            links.append(link);
            connect(link, &QSslSocket::encrypted, link, [link] { link->write("REINICIARDESLIGARCAPMAC"); });
        }
    });
    const QString path = configFile("server=127.0.0.1\nport=" + QByteArray::number(server.serverPort())
        + "\ntls=true\nserver_fingerprint=" + pinned.fingerprint().toLatin1() + "\ntoken=" + kToken + "\n");
    const auto windows
        = agent({ QStringLiteral("--config"), WinePrefix::windowsPath(path), QStringLiteral("--dry-run") });
    QVERIFY(windows->waitForCount(
        QStringLiteral(", not the pinned ") + pinned.fingerprint() + QStringLiteral(": refused"), 2));
    QVERIFY2(windows->log().contains(QStringLiteral("presented certificate ") + other.fingerprint()),
        qPrintable(windows->log()));
    QCOMPARE(windows->count(QStringLiteral("command ")), 0);
    QCOMPARE(windows->count(QStringLiteral("hello sent")), 0);
    QVERIFY(!links.isEmpty());
    for (QSslSocket* link : links)
        QVERIFY(!link->readAll().contains("OLA"));
}

void TstWindowsAgent::lanInterfaceMacAndWake()
{
    m_prefix->shutDown();
    qputenv(kPrefixVariable.toLatin1(), m_prefix->path().toLocal8Bit());
    const NetNamespace::Result child = NetNamespace::runSelf(kLanChildMode, {}, 120000);
    if (!child.ran)
        QSKIP(qPrintable(child.skipReason));
    QVERIFY2(!child.timedOut, "the child in the namespace did not finish");
    QVERIFY2(child.exitCode == 0, child.errors.constData());
}

void TstWindowsAgent::installedServiceConnectsUpgradeKeepsConfigUninstallRemovesIt()
{
    if (!QFileInfo::exists(WinePrefix::agentMsi()))
        QSKIP("the build made no kelvarin-agent.msi (wixl missing?)");
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA02"), QStringLiteral("127.0.0.1"));
    QCOMPARE(fixture.open(), QString());
    const quint16 port = fixture.console().serverSocket()->serverPort();

    // Wine ends its services with the last ordinary program of the prefix: one waits on its input
    // for as long as the test needs the service.
    QProcess keeper;
    keeper.setProcessEnvironment(m_prefix->environment());
    keeper.start(
        QStringLiteral("wine"), { QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("pause") });
    QVERIFY(keeper.waitForStarted(10000));

    QByteArray output;
    QCOMPARE(m_prefix->run({ QStringLiteral("msiexec"), QStringLiteral("/i"), WinePrefix::agentMsi(),
                               QStringLiteral("/qn"), QStringLiteral("SERVER=127.0.0.1"),
                               QStringLiteral("PORT=%1").arg(port), QStringLiteral("DRYRUN=1") },
                 &output),
        0);
    QVERIFY(QFileInfo::exists(m_prefix->driveC(QStringLiteral("Program Files/Kelvarin/kelvarin-agent.exe"))));
    QFile config(m_prefix->driveC(QStringLiteral("ProgramData/Kelvarin/kelvarin-agent.conf")));
    QVERIFY(config.open(QIODevice::ReadOnly));
    const QByteArray written = config.readAll();
    QVERIFY2(
        written.contains("server = 127.0.0.1\r\nport = " + QByteArray::number(port)), written.constData());
    QVERIFY(written.contains("dry_run = 1"));

    // The service manager started it, and the console shows it connected.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.icon(QStringLiteral("SALA02")), TfrmInicial::kIconConnected, 60000);
    const QString logPath = m_prefix->driveC(QStringLiteral("ProgramData/Kelvarin/kelvarin-agent.log"));
    const auto serviceLog = [&logPath] {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    fixture.focus(QStringLiteral("SALA02"));
    fixture.console().PmReiniciarClick();
    QTRY_VERIFY_WITH_TIMEOUT(serviceLog().contains(QStringLiteral("command REINICIAR: would run")), kWaitMs);
    QVERIFY2(serviceLog().contains(QStringLiteral("kelvarin-agent starting: server 127.0.0.1:%1").arg(port)),
        qPrintable(serviceLog()));

    // An upgrade (a later version of the same upgrade code) without SERVER keeps the configuration,
    // and its service comes back to the console.
    QTemporaryDir upgradeDir;
    QVERIFY(QFile::copy(WinePrefix::agentExe(), upgradeDir.filePath(QStringLiteral("kelvarin-agent.exe"))));
    QProcess wixl;
    wixl.setWorkingDirectory(upgradeDir.path());
    wixl.start(QStringLiteral("wixl"),
        { QStringLiteral("-a"), QStringLiteral("x64"), QStringLiteral("-D"), QStringLiteral("Version=99.0.0"),
            QStringLiteral("-D"), QStringLiteral("AgentExe=kelvarin-agent.exe"), QStringLiteral("-o"),
            QStringLiteral("upgrade.msi"),
            QStringLiteral(KELVARIN_SOURCE_DIR "/packaging/windows/kelvarin-agent.wxs") });
    QVERIFY(wixl.waitForFinished(60000));
    const QString upgrade = upgradeDir.filePath(QStringLiteral("upgrade.msi"));
    QVERIFY2(QFileInfo::exists(upgrade), wixl.readAllStandardError().constData());
    QCOMPARE(
        m_prefix->run({ QStringLiteral("msiexec"), QStringLiteral("/i"), upgrade, QStringLiteral("/qn") }),
        0);
    config.close();
    QVERIFY(config.open(QIODevice::ReadOnly));
    QCOMPARE(config.readAll(), written);
    QTRY_VERIFY_WITH_TIMEOUT(serviceLog().count(QStringLiteral("kelvarin-agent starting")) >= 2, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.icon(QStringLiteral("SALA02")), TfrmInicial::kIconConnected, 60000);

    // Uninstalled: the service stops and goes, the program with it; the console sees the agent leave.
    QCOMPARE(
        m_prefix->run({ QStringLiteral("msiexec"), QStringLiteral("/x"), upgrade, QStringLiteral("/qn") }),
        0);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.icon(QStringLiteral("SALA02")), TfrmInicial::kIconNoAgent, kWaitMs);
    // The service reports itself stopped an instant before its process is gone.
    QTRY_VERIFY2_WITH_TIMEOUT(
        !QFileInfo::exists(m_prefix->driveC(QStringLiteral("Program Files/Kelvarin/kelvarin-agent.exe"))),
        qPrintable(serviceLog().right(3000)), 10000);
    QVERIFY(m_prefix->run({ QStringLiteral("reg"), QStringLiteral("query"),
                QStringLiteral("HKLM\\System\\CurrentControlSet\\Services\\kelvarin-agent") })
        != 0);
    keeper.kill();
    keeper.waitForFinished(10000);
}

QTEST_MAIN(TstWindowsAgent)
#include "tst_windowsagent.moc"
