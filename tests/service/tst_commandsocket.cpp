// SPDX-License-Identifier: GPL-3.0-or-later
// The console's local socket for kelvarin-banco: what a request line may hold, and the socket of a real
// console service answering what is and is not a request (a real local socket, a real register, the
// wake on loopback).

#include "core/EventLog.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "service/CommandSocket.h"
#include "service/CommandSocketReply.h"
#include "service/CommandSocketRequest.h"
#include "service/ConsoleService.h"
#include "support/ManualWakeClock.h"
#include "support/TempDatabase.h"

#include <QLocalSocket>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

CommandSocketRequest requestFor(
    const QString& banco, CommandSocketRequest::Action action, const QStringList& names)
{
    CommandSocketRequest request;
    request.banco = banco;
    request.action = action;
    request.names = names;
    request.verificar = action == CommandSocketRequest::Action::Ligar;
    return request;
}

} // namespace

class TstCommandSocket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void requestLines_data();
    void requestLines();
    void requestsGoThereAndBack();
    void socketAnswersOnlyRequests_data();
    void socketAnswersOnlyRequests();
    void ligarWaitsForTheVerifiedOutcome();
    void unknownNamesSendNothing();
    void aToolThatLeavesEarlyIsNoHarm();
    void roomsAndEveryStation();
    void aSocketLeftBehindIsTakenOver();

private:
    QByteArray ask(const QByteArray& bytes);
    std::shared_ptr<ManualWakeClock> m_clock;
    bool start();

    QTemporaryDir m_runtime;
    std::unique_ptr<TempDatabase> m_db;
    QUdpSocket m_receiver;
    std::unique_ptr<ConsoleService> m_service;
    std::unique_ptr<CommandSocket> m_socket;
};

void TstCommandSocket::initTestCase()
{
    // A runtime folder of the test's own: the socket is made where the user's session would have it.
    QVERIFY(m_runtime.isValid());
    QVERIFY(QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    QVERIFY(start());
}

bool TstCommandSocket::start()
{
    m_db = std::make_unique<TempDatabase>();
    if (!m_db->isValid() || !m_receiver.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return false;
    StationStore().insertStation(
        { 0, QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("127.0.0.41"),
            QStringLiteral("AABBCCDDEE41"), QStringLiteral("N"), QString(), QString() });
    StationStore().insertStation({ 0, QStringLiteral("SALA02"), QStringLiteral("sala02"),
        QStringLiteral("127.0.0.42"), QString(), QStringLiteral("N"), QString(), QString() });
    ConsoleOptions options;
    options.agentPort = 0;
    options.agentTlsPort = 0;
    options.agentAddress = QHostAddress(QHostAddress::LocalHost);
    options.wolAddress = QHostAddress(QHostAddress::LocalHost);
    options.wolPort = m_receiver.localPort();
    options.databaseFolder = m_db->folder();
    // Ligar's wait for the stations to come up runs on this clock, which the test moves.
    m_clock = std::make_shared<ManualWakeClock>();
    options.wakeClock = m_clock;
    m_service = std::make_unique<ConsoleService>(options);
    m_service->readConfig();
    m_service->loadStations();
    m_service->restartAgentLink();
    m_socket = std::make_unique<CommandSocket>(m_service.get());
    const QString why = m_socket->start();
    if (!why.isEmpty())
        qWarning("%s", qPrintable(why));
    return why.isEmpty() && m_socket->serverPath() == CommandSocket::pathFor(m_db->folder())
        && m_socket->serverPath().startsWith(m_runtime.path() + QStringLiteral("/kelvarin/"));
}

QByteArray TstCommandSocket::ask(const QByteArray& bytes)
{
    QLocalSocket client;
    client.connectToServer(m_socket->serverPath());
    if (!QTest::qWaitFor([&] { return client.state() == QLocalSocket::ConnectedState; }, 5000))
        return "not connected";
    client.write(bytes);
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            answer += client.readAll();
            return answer.endsWith('\n') || client.state() != QLocalSocket::ConnectedState;
        },
        10000);
    return answer + client.readAll();
}

void TstCommandSocket::requestLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("refusal"); // empty: accepted

    QTest::newRow("names") << QByteArray(R"({"v":1,"banco":"/b","acao":"reiniciar","estacoes":["A","B"]})")
                           << QString();
    QTest::newRow("room") << QByteArray(R"({"v":1,"banco":"/b","acao":"estado","sala":"Lab 2"})")
                          << QString();
    QTest::newRow("every station") << QByteArray(R"({"v":1,"banco":"/b","acao":"capturar-mac","todas":true})")
                                   << QString();
    QTest::newRow("ligar verified") << QByteArray(
        R"({"v":1,"banco":"/b","acao":"ligar","todas":true,"verificar":true})")
                                    << QString();
    QTest::newRow("with its line end")
        << QByteArray("{\"v\":1,\"banco\":\"/b\",\"acao\":\"desligar\",\"estacoes\":[\"A\"]}\n") << QString();

    QTest::newRow("not JSON") << QByteArray("reiniciar SALA01") << "não é um objeto JSON";
    QTest::newRow("an array") << QByteArray(R"([1,2])") << "não é um objeto JSON";
    QTest::newRow("another version") << QByteArray(R"({"v":2,"banco":"/b","acao":"estado","todas":true})")
                                     << "versão";
    QTest::newRow("no version") << QByteArray(R"({"banco":"/b","acao":"estado","todas":true})") << "versão";
    QTest::newRow("unknown field") << QByteArray(
        R"({"v":1,"banco":"/b","acao":"estado","todas":true,"sql":"drop"})")
                                   << "campo desconhecido";
    QTest::newRow("unknown action") << QByteArray(R"({"v":1,"banco":"/b","acao":"formatar","todas":true})")
                                    << "ação desconhecida";
    QTest::newRow("no folder") << QByteArray(R"({"v":1,"acao":"estado","todas":true})") << "pasta do banco";
    QTest::newRow("two targets") << QByteArray(
        R"({"v":1,"banco":"/b","acao":"estado","todas":true,"sala":"X"})")
                                 << "uma só dessas";
    QTest::newRow("no target") << QByteArray(R"({"v":1,"banco":"/b","acao":"estado"})") << "uma só dessas";
    QTest::newRow("empty list") << QByteArray(R"({"v":1,"banco":"/b","acao":"estado","estacoes":[]})")
                                << "número de estações";
    QTest::newRow("a number for a name")
        << QByteArray(R"({"v":1,"banco":"/b","acao":"estado","estacoes":[7]})") << "nome de estação inválido";
    QTest::newRow("a control character in a name")
        << QByteArray(R"({"v":1,"banco":"/b","acao":"estado","estacoes":["A\u001b[2J"]})")
        << "nome de estação inválido";
    QTest::newRow("an invisible character in a name")
        << QByteArray(R"({"v":1,"banco":"/b","acao":"estado","estacoes":["\ufeffSALA01"]})")
        << "nome de estação inválido";
    QTest::newRow("half a surrogate pair in a room")
        << QByteArray(R"({"v":1,"banco":"/b","acao":"estado","sala":"Lab \ud800"})") << "sala inválida";
    QTest::newRow("a blank room") << QByteArray(R"({"v":1,"banco":"/b","acao":"estado","sala":"  "})")
                                  << "sala inválida";
    QTest::newRow("todas false") << QByteArray(R"({"v":1,"banco":"/b","acao":"estado","todas":false})")
                                 << "só pode ser true";
    QTest::newRow("ligar unverified")
        << QByteArray(R"({"v":1,"banco":"/b","acao":"ligar","todas":true})") << "sempre com verificação";
    QTest::newRow("verified restart")
        << QByteArray(R"({"v":1,"banco":"/b","acao":"reiniciar","todas":true,"verificar":true})")
        << "sempre com verificação";
    QTest::newRow("two lines") << QByteArray("{\"v\":1}\n{\"v\":1}") << "uma única linha";
    QTest::newRow("a NUL") << QByteArray("{\"v\":1,\0}", 10) << "uma única linha";
    const QByteArray longName(CommandSocketRequest::kMaxNameChars + 1, 'A');
    QTest::newRow("a name too long") << QByteArray(R"({"v":1,"banco":"/b","acao":"estado","estacoes":[")"
        + longName + R"("]})") << "nome de estação inválido";
    QTest::newRow("a line too long") << QByteArray(CommandSocketRequest::kMaxLineBytes + 1, ' ')
                                     << "longo demais";
}

void TstCommandSocket::requestLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, refusal);
    QString error;
    const std::optional<CommandSocketRequest> request = CommandSocketRequest::parse(line, &error);
    if (refusal.isEmpty()) {
        QVERIFY2(request, qPrintable(error));
        return;
    }
    QVERIFY(!request);
    QVERIFY2(error.contains(refusal), qPrintable(error));
}

void TstCommandSocket::requestsGoThereAndBack()
{
    CommandSocketRequest names = requestFor(QStringLiteral("/srv/Banco"),
        CommandSocketRequest::Action::Desligar, { QStringLiteral("SALA01"), QStringLiteral("Sala \"2\" ç") });
    CommandSocketRequest room = names;
    room.target = CommandSocketRequest::Target::Room;
    room.names.clear();
    room.sala = QStringLiteral("Laboratório 2");
    CommandSocketRequest every = requestFor(QStringLiteral("/b"), CommandSocketRequest::Action::Ligar, {});
    every.target = CommandSocketRequest::Target::All;
    for (const CommandSocketRequest& request : { names, room, every }) {
        const QByteArray line = request.toLine();
        QVERIFY(line.endsWith('\n'));
        QCOMPARE(line.count('\n'), 1);
        const std::optional<CommandSocketRequest> back = CommandSocketRequest::parse(line);
        QVERIFY2(back && *back == request, line.constData());
    }

    CommandSocketReply reply;
    reply.lines = { { QStringLiteral("SALA01"), QStringLiteral("reiniciar enviado"), true },
        { QStringLiteral("SALA02"), QStringLiteral("sem agente"), false } };
    const std::optional<CommandSocketReply> back = CommandSocketReply::parse(reply.toLine());
    QVERIFY(back);
    QCOMPARE(back->lines.size(), 2);
    QCOMPARE(back->lines.at(1).texto, QStringLiteral("sem agente"));
    QVERIFY(back->lines.at(0).ok && !back->lines.at(1).ok);
    QVERIFY(!CommandSocketReply::parse(R"({"v":1,"linhas":[{"nome":1}]})"));
    QVERIFY(!CommandSocketReply::parse(R"({"v":1,"erro":"outro"})"));
}

void TstCommandSocket::socketAnswersOnlyRequests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal");
    const QByteArray good = requestFor(CommandSocket::canonicalFolder(QStringLiteral("/nowhere")),
        CommandSocketRequest::Action::Reiniciar, { QStringLiteral("SALA01") })
                                .toLine();
    QTest::newRow("garbage") << QByteArray("\x01\x02 reiniciar\n") << "não é um objeto JSON";
    QTest::newRow("bytes after the line") << good + "more"
                                          << "bytes depois do pedido";
    QTest::newRow("a second request") << good + good << "bytes depois do pedido";
    QTest::newRow("no line end within the bound")
        << QByteArray(CommandSocketRequest::kMaxLineBytes + 10, 'x') << "longo demais";
}

void TstCommandSocket::socketAnswersOnlyRequests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    const int before = int(m_service->eventLog()->lines().size());
    const QByteArray answer = ask(bytes);
    const std::optional<CommandSocketReply> reply = CommandSocketReply::parse(answer);
    QVERIFY2(reply, answer.constData());
    QCOMPARE(reply->kind, CommandSocketReply::Kind::Refused);
    QVERIFY2(reply->text.contains(refusal), qPrintable(reply->text));
    // Nothing was done: the log has no new line.
    QCOMPARE(int(m_service->eventLog()->lines().size()), before);

    // A request for another register's console is turned away as such.
    const QByteArray other = requestFor(QStringLiteral("/another/Banco"),
        CommandSocketRequest::Action::Reiniciar, { QStringLiteral("SALA01") })
                                 .toLine();
    const std::optional<CommandSocketReply> elsewhere = CommandSocketReply::parse(ask(other));
    QVERIFY(elsewhere);
    QCOMPARE(elsewhere->kind, CommandSocketReply::Kind::OtherRegister);
}

void TstCommandSocket::ligarWaitsForTheVerifiedOutcome()
{
    quint64 verifiedBatch = 0;
    connect(m_service.get(), &ConsoleService::wakeVerified, this,
        [&](quint64 batch, const QList<StationOutcome>&) { verifiedBatch = batch; });
    const CommandSocketRequest request = requestFor(CommandSocket::canonicalFolder(m_db->folder()),
        CommandSocketRequest::Action::Ligar, { QStringLiteral("sala01"), QStringLiteral("SALA02") });
    // The answer waits for the end of the watch: once the packet is out, the clock is moved past the
    // whole wait (its re-sends included) with no station coming up.
    int sent = 0;
    QTimer mover;
    connect(&mover, &QTimer::timeout, this, [&] {
        while (m_receiver.hasPendingDatagrams()) {
            m_receiver.receiveDatagram();
            ++sent;
        }
        if (sent > 0 && m_clock->pending() > 0)
            m_clock->advance(m_service->stationRegister()->wakeSettings().waitSeconds * 1000 + 1000);
    });
    mover.start(20);
    const std::optional<CommandSocketReply> reply = CommandSocketReply::parse(ask(request.toLine()));
    mover.stop();
    QVERIFY(reply);
    QCOMPARE(reply->kind, CommandSocketReply::Kind::Lines);
    QVERIFY(verifiedBatch > 0);
    QCOMPARE(reply->lines.size(), 2);
    QCOMPARE(reply->lines.at(0).nome, QStringLiteral("SALA01"));
    QCOMPARE(reply->lines.at(0).texto, QStringLiteral("não ligou"));
    QVERIFY(!reply->lines.at(0).ok);
    QCOMPARE(reply->lines.at(1).texto, QStringLiteral("sem MAC cadastrado"));
    QVERIFY(!reply->lines.at(1).ok);
    // The first packet and the re-sends went, on loopback.
    QTRY_VERIFY(m_receiver.hasPendingDatagrams() || sent >= 3);
    while (m_receiver.hasPendingDatagrams()) {
        m_receiver.receiveDatagram();
        ++sent;
    }
    QVERIFY2(sent >= 3, qPrintable(QString::number(sent)));
}

void TstCommandSocket::unknownNamesSendNothing()
{
    const int before = int(m_service->eventLog()->lines().size());
    const CommandSocketRequest request = requestFor(CommandSocket::canonicalFolder(m_db->folder()),
        CommandSocketRequest::Action::Ligar, { QStringLiteral("SALA01"), QStringLiteral("SALA9") });
    const std::optional<CommandSocketReply> reply = CommandSocketReply::parse(ask(request.toLine()));
    QVERIFY(reply);
    QCOMPARE(reply->kind, CommandSocketReply::Kind::UnknownNames);
    QCOMPARE(reply->names, QStringList { QStringLiteral("SALA9") });
    QCOMPARE(int(m_service->eventLog()->lines().size()), before);
    QTest::qWait(200);
    QVERIFY(!m_receiver.hasPendingDatagrams());
}

void TstCommandSocket::aToolThatLeavesEarlyIsNoHarm()
{
    {
        QLocalSocket client;
        client.connectToServer(m_socket->serverPath());
        QVERIFY(client.waitForConnected(5000));
        client.write(requestFor(CommandSocket::canonicalFolder(m_db->folder()),
            CommandSocketRequest::Action::Estado, { QStringLiteral("SALA01") })
                         .toLine());
        client.flush();
        client.abort();
    }
    QTest::qWait(200);
    // Still answering.
    const std::optional<CommandSocketReply> reply
        = CommandSocketReply::parse(ask(requestFor(CommandSocket::canonicalFolder(m_db->folder()),
            CommandSocketRequest::Action::Estado, { QStringLiteral("SALA01") })
                                            .toLine()));
    QVERIFY(reply);
    QCOMPARE(reply->lines.size(), 1);
    QCOMPARE(reply->lines.at(0).texto, QStringLiteral("estado desconhecido"));
}

void TstCommandSocket::roomsAndEveryStation()
{
    const QString banco = CommandSocket::canonicalFolder(m_db->folder());
    CommandSocketRequest every = requestFor(banco, CommandSocketRequest::Action::Estado, {});
    every.target = CommandSocketRequest::Target::All;
    std::optional<CommandSocketReply> reply = CommandSocketReply::parse(ask(every.toLine()));
    QVERIFY(reply);
    QCOMPARE(reply->lines.size(), 2);
    QCOMPARE(reply->lines.at(1).nome, QStringLiteral("SALA02"));
    // A room no station is in: nothing to do, and said so.
    CommandSocketRequest room = every;
    room.target = CommandSocketRequest::Target::Room;
    room.sala = QStringLiteral("Laboratório 9");
    reply = CommandSocketReply::parse(ask(room.toLine()));
    QVERIFY(reply);
    QCOMPARE(reply->kind, CommandSocketReply::Kind::NoStations);
}

void TstCommandSocket::aSocketLeftBehindIsTakenOver()
{
    // A second socket for the same register while the first answers: refused, the first kept.
    CommandSocket second(m_service.get());
    QVERIFY(second.start().contains(QStringLiteral("outro console já atende")));
    QVERIFY(m_socket->isListening());

    // A console that ended without closing its socket leaves the file: the next one takes its place.
    const QString path = m_socket->serverPath();
    m_socket.reset();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    QVERIFY(QFile::exists(path));
    m_socket = std::make_unique<CommandSocket>(m_service.get());
    QCOMPARE(m_socket->start(), QString());
    const std::optional<CommandSocketReply> reply
        = CommandSocketReply::parse(ask(requestFor(CommandSocket::canonicalFolder(m_db->folder()),
            CommandSocketRequest::Action::Estado, { QStringLiteral("SALA01") })
                                            .toLine()));
    QVERIFY(reply);
    QCOMPARE(reply->lines.size(), 1);
}

QTEST_GUILESS_MAIN(TstCommandSocket)
#include "tst_commandsocket.moc"
