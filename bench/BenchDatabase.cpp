// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchDatabase.h"

#include "BenchAddress.h"
#include "core/CoreError.h"
#include "data/Database.h"
#include "data/StationStore.h"

#include <QSqlDatabase>

BenchDatabase::BenchDatabase(int count, const QString& tipoConex, const QString& connInfo)
    : m_count(count)
{
    if (!m_dir.isValid())
        throw CoreError(QStringLiteral("no temporary folder: %1").arg(m_dir.errorString()));
    if (connInfo.isEmpty())
        Database::create(folder());
    else
        Database::createOnServer(folder(), connInfo);
    Database::open(folder());
    StationStore store;
    QSqlDatabase db = Database::connection();
    // One transaction: ten thousand single inserts would each wait for the disk.
    db.transaction();
    for (int i = 0; i < count; ++i) {
        Station station;
        station.nome = nome(i);
        station.host = host(i);
        station.ip = ip(i);
        station.macAdress = QStringLiteral("02%1").arg(i, 10, 16, QLatin1Char('0')).toUpper();
        store.insertStation(station);
    }
    db.commit();
    store.saveTipoConex(tipoConex);
}

BenchDatabase::~BenchDatabase()
{
    Database::close();
}

QString BenchDatabase::folder() const
{
    return m_dir.path() + QStringLiteral("/Banco/");
}

QString BenchDatabase::nome(int index)
{
    return QStringLiteral("EST%1").arg(index, 5, 10, QLatin1Char('0'));
}

QString BenchDatabase::host(int index)
{
    return QStringLiteral("estacao-%1").arg(index, 5, 10, QLatin1Char('0'));
}

QString BenchDatabase::resolvedName(int index)
{
    return host(index).toUpper();
}

QString BenchDatabase::ip(int index)
{
    return QString::fromStdString(BenchAddress::text(index));
}
