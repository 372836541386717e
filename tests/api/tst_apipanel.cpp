// SPDX-License-Identifier: GPL-3.0-or-later
// The web panel in Debian's headless Chromium, driven through its DevTools protocol by a small script: log in
// with an operator's token, search, restart a station whose real agent logs the command, and wake another,
// whose magic packet arrives at a loopback receiver the service aims its wake at. The panel's pictures at
// phone and desktop widths are taken on the way (kept where KELVARIN_PANEL_SHOTS says, for docs/).

#include "api/ConsoleApi.h"
#include "data/Database.h"
#include "data/OperatorRegister.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "net/ServerIdentity.h"
#include "service/ConsoleService.h"
#include "support/AgentProcess.h"
#include "support/FakeResolver.h"
#include "support/TempDatabase.h"

#include <QCryptographicHash>
#include <QNetworkDatagram>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

namespace {

const QByteArray kToken = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";

int add(FakeResolver& resolver, const QString& nome, const QString& ip, const QString& mac,
    const QString& sala = QString())
{
    Station station;
    station.sala = sala;
    station.nome = nome;
    station.host = nome.toLower();
    station.ip = ip;
    station.macAdress = mac;
    resolver.setName(ip, station.host);
    return StationStore().insertStation(station);
}

} // namespace

class TstApiPanel : public QObject
{
    Q_OBJECT

private slots:
    void loginSearchRestartAndWake();
};

void TstApiPanel::loginSearchRestartAndWake()
{
    if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
        QSKIP("Debian's chromium is not installed (scripts/debian-packages.txt)");
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    FakeResolver resolver;
    add(resolver, QStringLiteral("PC01"), QStringLiteral("127.0.0.71"), QStringLiteral("00:11:22:33:44:71"),
        QStringLiteral("Sala 1"));
    add(resolver, QStringLiteral("PC02"), QStringLiteral("127.0.0.72"), QStringLiteral("00:11:22:33:44:72"),
        QStringLiteral("Sala 1"));
    add(resolver, QStringLiteral("LAB01"), QStringLiteral("127.0.0.73"), QStringLiteral("00:11:22:33:44:73"),
        QStringLiteral("Laboratório"));
    add(resolver, QStringLiteral("RECEPCAO"), QStringLiteral("127.0.0.74"),
        QStringLiteral("00:11:22:33:44:74"));
    Operator chefe;
    chefe.nome = QStringLiteral("chefe");
    chefe.admin = true;
    OperatorRegister().add(chefe, kToken);
    QProcess banco;
    banco.start(
        QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco"), { "--banco", db.folder(), "certificado" });
    QVERIFY(banco.waitForFinished(30000));
    QCOMPARE(banco.exitCode(), 0);

    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    ConsoleOptions options;
    options.agentPort = 0;
    options.agentTlsPort = 0;
    options.agentAddress = QHostAddress(QHostAddress::LocalHost);
    options.wolAddress = QHostAddress(QHostAddress::LocalHost);
    options.wolPort = receiver.localPort();
    options.databaseFolder = db.folder();
    options.resolver = &resolver;
    ConsoleService service(options);
    service.readConfig();
    service.loadTrustedLink();
    service.loadStations();
    service.restartAgentLink();
    ConsoleApi::Options apiOptions;
    apiOptions.address = QHostAddress(QHostAddress::LocalHost);
    apiOptions.port = 0;
    apiOptions.enabled = true;
    ConsoleApi api(&service, apiOptions);
    QVERIFY(api.start());

    AgentProcess agent(QStringLiteral("127.0.0.71"), service.agentServer()->serverPort());
    QVERIFY(agent.start());
    QTRY_VERIFY_WITH_TIMEOUT(service.isPresent(service.stations().at(0).cod), 20000);

    // Chromium takes the self-signed certificate by its public key's pin, and nothing else.
    const QSslCertificate certificate = ServerIdentity::load(db.folder()).certificate();
    const QByteArray pin
        = QCryptographicHash::hash(certificate.publicKey().toDer(), QCryptographicHash::Sha256).toBase64();
    QTemporaryDir shots;
    const QString shotFolder = qEnvironmentVariableIsSet("KELVARIN_PANEL_SHOTS")
        ? qEnvironmentVariable("KELVARIN_PANEL_SHOTS")
        : shots.path();
    QProcess driver;
    driver.setProcessChannelMode(QProcess::MergedChannels);
    driver.start(QStringLiteral("python3"),
        { QStringLiteral(KELVARIN_TEST_SOURCE_DIR "/panel_driver.py"), "--url",
            QStringLiteral("https://127.0.0.1:%1/").arg(api.port()), "--token", QString::fromLatin1(kToken),
            "--spki", QString::fromLatin1(pin), "--restart", "PC01", "--wake", "PC02", "--search", "pc02",
            "--expect-found", "PC02", "--shots", shotFolder });
    // The service answers from this event loop while the browser works.
    QTRY_VERIFY_WITH_TIMEOUT(driver.state() == QProcess::NotRunning, 180000);
    const QByteArray said = driver.readAll();
    QVERIFY2(driver.exitCode() == 0, said.constData());

    QVERIFY(agent.waitForLog(QStringLiteral("command REINICIAR: would run")));
    bool woken = false;
    while (receiver.hasPendingDatagrams()) {
        const QNetworkDatagram packet = receiver.receiveDatagram();
        woken = woken || packet.data().contains(QByteArray::fromHex("001122334472001122334472"));
    }
    QVERIFY(woken);
    QVERIFY(QFile::exists(shotFolder + QStringLiteral("/painel-celular.png")));
    QVERIFY(QFile::exists(shotFolder + QStringLiteral("/painel-desktop.png")));
}

QTEST_GUILESS_MAIN(TstApiPanel)
#include "tst_apipanel.moc"
