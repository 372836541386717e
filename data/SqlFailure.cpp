// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/SqlFailure.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>

#include <libpq-fe.h>

namespace {

void dropNotice(void*, const char*)
{
}

} // namespace

QString SqlFailure::reason(const QSqlError& error)
{
    // libpq's texts run over several indented lines; a message of ours is one.
    QString text = error.databaseText().simplified();
    if (text.isEmpty())
        text = error.driverText().simplified();
    // Qt adds the server's error code in parentheses, empty when the connection was lost.
    if (text.endsWith(QLatin1String("()")))
        text = text.chopped(2).trimmed();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.isEmpty() ? silentReason() : text;
}

QString SqlFailure::silentReason()
{
    return QStringLiteral("a conexão com o banco de dados foi perdida e o servidor não disse por quê");
}

void SqlFailure::quietNotices(const QSqlDatabase& db)
{
    if (!db.driver())
        return;
    const QVariant handle = db.driver()->handle();
    // Qt's driver hands libpq's connection out under its struct's name.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return;
    if (PGconn* connection = *static_cast<PGconn* const*>(handle.constData()))
        PQsetNoticeProcessor(connection, dropNotice, nullptr);
}
