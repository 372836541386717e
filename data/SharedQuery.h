// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs one statement of the shared register's tables with its values bound, throwing CoreError on failure.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

class SharedQuery
{
public:
    static QSqlQuery run(const QSqlDatabase& db, const QString& statement, const QVariantList& values = {});
};
