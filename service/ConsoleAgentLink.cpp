#include "service/ConsoleAgentLink.h"

#include "core/EventLog.h"
#include "core/Protocol.h"
#include "data/StationRegister.h"
#include "net/AgentConnection.h"
#include "net/AgentDirectory.h"
#include "service/ConsoleSharing.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"

#include <QList>
#include <QPointer>
#include <QWidget>

const QString ConsoleAgentLink::kMaquinaDesligada = QStringLiteral("Máquina Desligada ou fora da Rede!");
const QString ConsoleAgentLink::kMacCadastrado = QStringLiteral("Mac cadastrado com sucesso");
const QString ConsoleAgentLink::kMacNaoGravado = QStringLiteral("Mac Adress não gravado - ");

ConsoleAgentLink::ConsoleAgentLink(QWidget* window, StationRegister* stationRegister,
    AgentDirectory* directory, EventLog* log, std::function<std::optional<Station>()> focused)
    : QObject(window)
    , m_window(window)
    , m_register(stationRegister)
    , m_directory(directory)
    , m_log(log)
    , m_focused(std::move(focused))
{
    connect(m_directory, &AgentDirectory::macReply, this, &ConsoleAgentLink::onMacReply);
    connect(m_directory, &AgentDirectory::macCaptureFailed, this, &ConsoleAgentLink::onMacCaptureFailed);
}

int ConsoleAgentLink::SendMsg(const QByteArray& command)
{
    const std::optional<Station> station = m_focused();
    return station ? sendTo(*station, command) : 0;
}

int ConsoleAgentLink::sendTo(const Station& station, const QByteArray& command)
{
    // The MAC request ties the reply to this station, whatever row has the focus when it comes.
    if (command == Protocol::bytes(Protocol::kCapMac))
        return m_directory->requestMac(station);
    // The list is taken once; a connection that ends meanwhile leaves it only from the event
    // loop, and the guard keeps a disposed one from being written to.
    QList<QPointer<AgentConnection>> connections;
    for (AgentConnection* connection : m_directory->connectionsFor(station))
        connections.append(connection);
    int reached = 0;
    for (const QPointer<AgentConnection>& connection : connections) {
        if (connection && connection->sendCommand(command))
            ++reached;
    }
    return reached;
}

void ConsoleAgentLink::runOnSelection(
    const QByteArray& command, const QString& verb, const QString& logBegin, const QList<Station>& stations)
{
    if (!MessageBox::question(
            m_window, verb, QStringLiteral("%1 %2 estações?").arg(verb).arg(stations.size())))
        return;
    QStringList missing;
    int sent = 0;
    for (const Station& station : stations) {
        if (sendTo(station, command) > 0) {
            ++sent;
            m_log->append(logBegin + EventLog::stamp() + QStringLiteral(" - ") + station.nome);
            continue;
        }
        // An agent at another console: handed to it, one station after the other.
        const QString holder = m_sharing ? m_sharing->holderElsewhere(station.cod) : QString();
        if (!holder.isEmpty()
            && m_sharing->route(holder, station.cod, command).estado == QLatin1String(CommandRelay::kSent)) {
            ++sent;
            m_log->append(logBegin + EventLog::stamp() + QStringLiteral(" - ") + station.nome
                + QStringLiteral(" (pelo console ") + m_sharing->nameOf(holder) + QLatin1Char(')'));
            continue;
        }
        missing.append(station.nome);
    }
    QString text = QStringLiteral("%1 estações: %2 comandos enviados").arg(stations.size()).arg(sent);
    if (!missing.isEmpty())
        text += QStringLiteral(", %1 sem agente conectado: %2")
                    .arg(missing.size())
                    .arg(missing.join(QStringLiteral(", ")));
    MessageBox::plain(m_window, text + QLatin1Char('.'));
}

QString ConsoleAgentLink::timedOutText(const QString& console)
{
    return CommandRelay::timedOutText(console);
}

QString ConsoleAgentLink::failedText(const QString& console, const QString& reason)
{
    return QStringLiteral("O console %1 não conseguiu dar o comando: %2").arg(console, reason);
}

void ConsoleAgentLink::runCommand(const QByteArray& command, const QString& logBegin)
{
    const std::optional<Station> station = m_focused();
    if (!station) {
        MessageBox::plain(m_window, kMaquinaDesligada);
        return;
    }
    if (SendMsg(command) > 0) {
        m_log->append(logBegin + EventLog::stamp() + QStringLiteral(" - ") + station->nome);
        return;
    }
    const QString holder = m_sharing ? m_sharing->holderElsewhere(station->cod) : QString();
    if (holder.isEmpty()) {
        MessageBox::plain(m_window, kMaquinaDesligada);
        return;
    }
    // The agent is at another console: that console sends it, and its answer is this operator's.
    const RoutedCommand result = m_sharing->route(holder, station->cod, command);
    const QString name = m_sharing->nameOf(holder);
    const QString& estado = result.estado;
    if (estado == QLatin1String(CommandRelay::kSent) || estado == QLatin1String(CommandRelay::kMacStored)) {
        m_log->append(logBegin + EventLog::stamp() + QStringLiteral(" - ") + station->nome
            + QStringLiteral(" (pelo console ") + name + QLatin1Char(')'));
        if (estado == QLatin1String(CommandRelay::kMacStored))
            MessageBox::plain(m_window, kMacCadastrado + QStringLiteral(" - ") + station->nome);
    } else if (estado == QLatin1String(CommandRelay::kNoAgent)) {
        MessageBox::plain(m_window, kMaquinaDesligada);
    } else if (estado == QLatin1String(CommandRelay::kTimedOut)) {
        MessageBox::plain(m_window, result.resposta.isEmpty() ? timedOutText(name) : result.resposta);
    } else {
        MessageBox::plain(m_window, failedText(name, result.resposta.isEmpty() ? estado : result.resposta));
    }
}

void ConsoleAgentLink::PmReiniciarClick()
{
    runCommand(Protocol::bytes(Protocol::kReiniciar), QStringLiteral("Reiniciar Estação - "));
}

void ConsoleAgentLink::PmDesligarClick()
{
    runCommand(Protocol::bytes(Protocol::kDesligar), QStringLiteral("Desligar Estação - "));
}

void ConsoleAgentLink::PmCapturarMacClick()
{
    runCommand(Protocol::bytes(Protocol::kCapMac), QStringLiteral("Capturar Mac Adress - "));
}

void ConsoleAgentLink::onMacReply(const Station& sentFor, const QString& mac)
{
    KelvarinApplication::guarded([&] {
        // A reply to a request made for another console is that console's to hear of.
        if (m_sharing && m_sharing->takeMacReply(sentFor, mac))
            return;
        // Stored by COD into the row the request was sent for; the register announces it for
        // that row alone, so the listener keeps running and other captures stay pending.
        const StationRegister::MacResult result = m_register->setMac(sentFor.cod, mac);
        const QString nome
            = result.kind == StationRegister::MacResult::NoStation ? sentFor.nome : result.station.nome;
        switch (result.kind) {
        case StationRegister::MacResult::Stored:
            MessageBox::plain(m_window, kMacCadastrado + QStringLiteral(" - ") + nome);
            return;
        case StationRegister::MacResult::Unusable:
            reportMacFault(nome,
                QStringLiteral("A estação %1 não informou um Mac Adress utilizável (%2).")
                    .arg(nome, result.mac),
                QStringLiteral("inutilizável (%1)").arg(result.mac));
            return;
        case StationRegister::MacResult::HeldByOther: {
            const QString holder = result.holder.nome
                + (result.holder.del == QLatin1String("S") ? QStringLiteral(" (deletada)") : QString());
            reportMacFault(nome,
                QStringLiteral("O Mac Adress %1 informado pela estação %2 já está cadastrado na estação %3.")
                    .arg(result.mac, nome, holder),
                QStringLiteral("já cadastrado na estação %1 (%2)").arg(holder, result.mac));
            return;
        }
        case StationRegister::MacResult::NoStation:
            reportMacFault(nome,
                QStringLiteral("A estação %1 não está mais cadastrada; o Mac Adress %2 não foi gravado.")
                    .arg(nome, result.mac),
                QStringLiteral("estação não cadastrada"));
            return;
        }
    });
}

void ConsoleAgentLink::onMacCaptureFailed(const Station& station, AgentDirectory::MacFailure why)
{
    KelvarinApplication::guarded([&] {
        if (m_sharing && m_sharing->takeMacFailure(station))
            return;
        if (why == AgentDirectory::MacFailure::NoValidReply)
            reportMacFault(station.nome,
                QStringLiteral("A estação %1 não respondeu com um Mac Adress válido em %2 segundos.")
                    .arg(station.nome)
                    .arg(Protocol::kReplyTimeoutMs / 1000),
                QStringLiteral("sem resposta válida"));
        else
            reportMacFault(station.nome,
                QStringLiteral("A conexão com a estação %1 terminou antes de ela informar o Mac Adress.")
                    .arg(station.nome),
                QStringLiteral("conexão encerrada"));
    });
}

void ConsoleAgentLink::reportMacFault(const QString& nome, const QString& box, const QString& why)
{
    // The line first, so the log already tells what the box says while it is open.
    m_log->append(
        kMacNaoGravado + EventLog::stamp() + QStringLiteral(" - ") + nome + QStringLiteral(": ") + why);
    MessageBox::warning(m_window, QStringLiteral("Capturar Mac Adress"), box);
}
