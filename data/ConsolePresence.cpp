// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/ConsolePresence.h"

#include "data/CommandRelay.h"
#include "data/SharedQuery.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QSysInfo>

static_assert(ConsolePresence::kExpiryMs == CommandRelay::kAskerSilenceMs,
    "a console is gone for its commands when it is gone for the others");

namespace {

// Every waiting or taken command for a console that is gone gets its answer, so no operator waits in vain.
const QString kFailOrphans
    = QStringLiteral(
        "update comandos set ESTADO = '%1', RESPOSTA = 'o console ' || DESTINO || ' deixou de responder', "
        "RESPONDIDO = now() where ESTADO in ('%2', '%3') and DESTINO not in (select CONSOLE from consoles)")
          .arg(QString::fromLatin1(CommandRelay::kFailed), QString::fromLatin1(CommandRelay::kPending),
              QString::fromLatin1(CommandRelay::kTaken));

// A list of station codes as a PostgreSQL array literal, for "= any(?::integer[])": one bound
// value however many stations, and nothing but digits and commas in it.
QString intArray(const QList<int>& cods)
{
    QStringList texts;
    texts.reserve(cods.size());
    for (int cod : cods)
        texts.append(QString::number(cod));
    return QLatin1Char('{') + texts.join(QLatin1Char(',')) + QLatin1Char('}');
}

// Each station's holder from rows of (COD, CONSOLE) that list this console's own entries first:
// its entry wins when an agent shows at two consoles at once.
QHash<int, QString> firstHolders(QSqlQuery& query)
{
    QHash<int, QString> holders;
    while (query.next()) {
        const int cod = query.value(0).toInt();
        if (!holders.contains(cod))
            holders.insert(cod, query.value(1).toString());
    }
    return holders;
}

} // namespace

ConsolePresence::ConsolePresence(const QSqlDatabase& db, const QString& console)
    : m_db(db)
    , m_console(console)
{
}

QString ConsolePresence::newConsoleId()
{
    return QStringLiteral("%1/%2/%3")
        .arg(QSysInfo::machineHostName())
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

void ConsolePresence::announce(const QString& name, const QStringList& subnets) const
{
    SharedQuery::run(m_db,
        QStringLiteral(
            "insert into consoles (CONSOLE, NOME, SUBREDES, VISTO) values (?, ?, ?, now()) "
            "on conflict (CONSOLE) do update set NOME = excluded.NOME, SUBREDES = excluded.SUBREDES, "
            "VISTO = now()"),
        { m_console, name, subnets.join(QLatin1Char(',')) });
}

bool ConsolePresence::heartbeat() const
{
    QSqlQuery query = SharedQuery::run(
        m_db, QStringLiteral("update consoles set VISTO = now() where CONSOLE = ?"), { m_console });
    return query.numRowsAffected() > 0;
}

void ConsolePresence::setAgent(int cod, bool connected) const
{
    if (connected)
        SharedQuery::run(m_db,
            QStringLiteral("insert into presencas (CONSOLE, COD) values (?, ?) on conflict do nothing"),
            { m_console, cod });
    else
        SharedQuery::run(
            m_db, QStringLiteral("delete from presencas where CONSOLE = ? and COD = ?"), { m_console, cod });
}

void ConsolePresence::applyAgents(const QHash<int, bool>& changes) const
{
    if (changes.isEmpty())
        return;
    QList<int> connected;
    QList<int> gone;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        (it.value() ? connected : gone).append(it.key());
    // Both sets are apart (one entry per station), so the delete and the insert of the one
    // statement never meet the same row.
    SharedQuery::run(m_db,
        QStringLiteral("with saem as (delete from presencas where CONSOLE = ? and COD = any(?::integer[])) "
                       "insert into presencas (CONSOLE, COD) select ?, unnest(?::integer[]) "
                       "on conflict do nothing"),
        { m_console, intArray(gone), m_console, intArray(connected) });
}

void ConsolePresence::setAgents(const QSet<int>& cods) const
{
    SharedQuery::run(m_db, QStringLiteral("BEGIN"));
    try {
        SharedQuery::run(m_db, QStringLiteral("delete from presencas where CONSOLE = ?"), { m_console });
        // All of them in one statement, however large the office.
        SharedQuery::run(m_db,
            QStringLiteral("insert into presencas (CONSOLE, COD) select ?, unnest(?::integer[])"),
            { m_console, intArray(cods.values()) });
        SharedQuery::run(m_db, QStringLiteral("COMMIT"));
    } catch (...) {
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

void ConsolePresence::withdraw() const
{
    SharedQuery::run(m_db, QStringLiteral("delete from consoles where CONSOLE = ?"), { m_console });
    SharedQuery::run(m_db, kFailOrphans);
}

QHash<int, QString> ConsolePresence::agentHolders() const
{
    QSqlQuery query = SharedQuery::run(m_db,
        QStringLiteral("select p.COD, p.CONSOLE from presencas p join consoles c on c.CONSOLE = p.CONSOLE "
                       "where c.VISTO >= now() - ? * interval '1 millisecond' order by p.CONSOLE = ? desc"),
        { kExpiryMs, m_console });
    return firstHolders(query);
}

QHash<int, QString> ConsolePresence::agentHoldersOf(const QSet<int>& cods) const
{
    QSqlQuery query = SharedQuery::run(m_db,
        QStringLiteral("select p.COD, p.CONSOLE from presencas p join consoles c on c.CONSOLE = p.CONSOLE "
                       "where c.VISTO >= now() - ? * interval '1 millisecond' and p.COD = any(?::integer[]) "
                       "order by p.CONSOLE = ? desc"),
        { kExpiryMs, intArray(cods.values()), m_console });
    return firstHolders(query);
}

QString ConsolePresence::nameOf(const QString& console) const
{
    QSqlQuery query
        = SharedQuery::run(m_db, QStringLiteral("select NOME from consoles where CONSOLE = ?"), { console });
    return query.next() ? query.value(0).toString() : QString();
}

QHash<QString, QStringList> ConsolePresence::liveConsoles() const
{
    QSqlQuery query = SharedQuery::run(m_db,
        QStringLiteral(
            "select CONSOLE, SUBREDES from consoles where VISTO >= now() - ? * interval '1 millisecond'"),
        { kExpiryMs });
    QHash<QString, QStringList> consoles;
    while (query.next())
        consoles.insert(
            query.value(0).toString(), query.value(1).toString().split(QLatin1Char(','), Qt::SkipEmptyParts));
    return consoles;
}

int ConsolePresence::expireGone() const
{
    QSqlQuery query = SharedQuery::run(m_db,
        QStringLiteral(
            "delete from consoles where VISTO < now() - ? * interval '1 millisecond' and CONSOLE <> ?"),
        { kExpiryMs, m_console });
    const int gone = query.numRowsAffected();
    SharedQuery::run(m_db, kFailOrphans);
    return gone;
}
