// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/CommandRelay.h"

#include "data/SharedQuery.h"

#include <QVariant>

namespace {

const QString kColumns = QStringLiteral("ID, ORIGEM, DESTINO, COD, COMANDO, ESTADO, RESPOSTA");

RoutedCommand commandOf(const QSqlQuery& query)
{
    RoutedCommand command;
    command.id = query.value(0).toLongLong();
    command.origem = query.value(1).toString();
    command.destino = query.value(2).toString();
    command.cod = query.value(3).toInt();
    command.comando = query.value(4).toString();
    command.estado = query.value(5).toString();
    command.resposta = query.value(6).toString();
    return command;
}

} // namespace

CommandRelay::CommandRelay(const QSqlDatabase& db, const QString& console)
    : m_db(db)
    , m_console(console)
{
}

qint64 CommandRelay::post(const QString& destino, int cod, const QString& comando) const
{
    // The asking time is the server's, as is every clock the carrier compares it with.
    QSqlQuery query = SharedQuery::run(m_db,
        QStringLiteral(
            "insert into comandos (ORIGEM, DESTINO, COD, COMANDO, PEDIDO) values (?, ?, ?, ?, now()) "
            "returning ID"),
        { m_console, destino, cod, comando });
    query.next();
    return query.value(0).toLongLong();
}

QVector<RoutedCommand> CommandRelay::takePending() const
{
    // One statement takes them, so two takers (a console started twice by mistake) never both run one.
    // Whether one is still to be done is decided by the server's clock (now() is the statement's), so
    // neither console's clock matters, and a row stamped in the past or the future by whoever could
    // insert it is refused like a late one. The asker has to be alive too: nobody waits for the rest.
    const QString fresh
        = QStringLiteral("(PEDIDO <= now() and PEDIDO > now() - %1 * interval '1 millisecond')")
              .arg(kAnswerTimeoutMs);
    const QString askerAlive = QStringLiteral(
        "ORIGEM in (select CONSOLE from consoles where VISTO >= now() - %1 * interval '1 millisecond')")
                                   .arg(kAskerSilenceMs);
    QSqlQuery query = SharedQuery::run(m_db,
        QStringLiteral("update comandos set "
                       "ESTADO = case when %1 and %2 then ? else ? end, "
                       "RESPOSTA = case when %1 and %2 then RESPOSTA when %1 then ? else ? end, "
                       "RESPONDIDO = case when %1 and %2 then null else now() end "
                       "where DESTINO = ? and ESTADO = ? returning ")
                .arg(fresh, askerAlive)
            + kColumns,
        { QString::fromLatin1(kTaken), QString::fromLatin1(kTimedOut), QString::fromUtf8(kAskerGoneAnswer),
            QString::fromUtf8(kExpiredAnswer), m_console, QString::fromLatin1(kPending) });
    QVector<RoutedCommand> commands;
    while (query.next()) {
        RoutedCommand command = commandOf(query);
        if (command.estado == QLatin1String(kTaken))
            commands.append(command);
    }
    std::sort(commands.begin(), commands.end(),
        [](const RoutedCommand& a, const RoutedCommand& b) { return a.id < b.id; });
    return commands;
}

void CommandRelay::answer(qint64 id, const QString& estado, const QString& resposta) const
{
    SharedQuery::run(m_db,
        QStringLiteral(
            "update comandos set ESTADO = ?, RESPOSTA = ?, RESPONDIDO = now() where ID = ? and ESTADO = ?"),
        { estado, resposta, id, QString::fromLatin1(kTaken) });
}

std::optional<RoutedCommand> CommandRelay::find(qint64 id) const
{
    QSqlQuery query = SharedQuery::run(
        m_db, QStringLiteral("select ") + kColumns + QStringLiteral(" from comandos where ID = ?"), { id });
    if (!query.next())
        return std::nullopt;
    return commandOf(query);
}

bool CommandRelay::abandon(qint64 id) const
{
    QSqlQuery query = SharedQuery::run(m_db,
        QStringLiteral("update comandos set ESTADO = ?, RESPONDIDO = now() where ID = ? and ESTADO = ?"),
        { QString::fromLatin1(kTimedOut), id, QString::fromLatin1(kPending) });
    return query.numRowsAffected() > 0;
}

bool CommandRelay::isAnswer(const QString& estado)
{
    return estado != QLatin1String(kPending) && estado != QLatin1String(kTaken);
}

QString CommandRelay::timedOutText(const QString& console)
{
    return QStringLiteral("O console %1 não confirmou o comando a tempo; nada foi feito.").arg(console);
}

QString CommandRelay::unconfirmedText(const QString& console)
{
    return QStringLiteral("O console %1 recebeu o comando mas não confirmou a tempo se o deu.").arg(console);
}
