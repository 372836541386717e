// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/StationKeys.h"

#include "core/CoreError.h"
#include "core/MacAddress.h"
#include "data/FieldWidths.h"
#include "data/SqlFailure.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <memory>
#include <unicode/uspoof.h>

namespace {

// The indexes' names say the field, so a refusal names it whichever engine reports it.
const char* const kIndexNames[]
    = { "estacoes_nome_unico", "estacoes_host_unico", "estacoes_ip_unico", "estacoes_macadress_unico" };

// Both engines know these functions and take them in an index. SQLite folds only ASCII letters;
// the program's own check, made before every write, folds every letter.
const char* const kIndexExpressions[] = { "upper(trim(NOME))", "upper(trim(HOST))", "trim(IP)",
    "upper(replace(replace(trim(MACADRESS), ':', ''), '-', ''))" };
const char* const kFields[] = { "NOME", "HOST", "IP", "MACADRESS" };

const int kWidths[] = { FieldWidths::kNome, FieldWidths::kHost, FieldWidths::kIp, FieldWidths::kMacAdress };

bool isStoredMac(const QString& text)
{
    if (text.size() != 12)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F')))
            return false;
    }
    return true;
}

// ICU's spoof checker, one per thread (it is not to be shared between threads), made on first use.
USpoofChecker* spoofChecker()
{
    struct Close
    {
        void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
    };
    thread_local std::unique_ptr<USpoofChecker, Close> checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<USpoofChecker, Close> made(uspoof_open(&status));
        if (U_FAILURE(status))
            made.reset();
        return made;
    }();
    return checker.get();
}

} // namespace

QString StationKeys::skeleton(const QString& text)
{
    USpoofChecker* checker = spoofChecker();
    if (!checker || text.isEmpty())
        return text;
    QString result(text.size() + 8, Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = uspoof_getSkeleton(checker, 0, reinterpret_cast<const UChar*>(text.utf16()),
            int32_t(text.size()), reinterpret_cast<UChar*>(result.data()), int32_t(result.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            result.resize(length);
            continue;
        }
        if (U_FAILURE(status))
            return text;
        result.resize(length);
        return result;
    }
    return text;
}

QString StationKeys::fieldName(int column)
{
    return QString::fromLatin1(kFields[column]);
}

QString StationKeys::textOf(const Station& station, int column)
{
    return column == Nome ? station.nome
        : column == Host  ? station.host
        : column == Ip    ? station.ip
                          : station.macAdress;
}

QString StationKeys::stored(int column, const QString& text)
{
    if (column == MacAdress)
        return FieldWidths::cutToWidth(text, kWidths[column]);
    return FieldWidths::cutToWidth(text.trimmed(), kWidths[column]).trimmed();
}

QString StationKeys::key(int column, const QString& text)
{
    if (column == MacAdress) {
        // The common case, an address in its stored form, costs no conversion.
        if (isStoredMac(text))
            return text;
        const QString mac = MacAddress::normalized(text);
        if (!mac.isEmpty())
            return mac;
    }
    const QString folded = stored(column, text).toCaseFolded();
    // The skeleton keeps letter case ("0" goes to "O", "1" to "l"), so case is folded on both sides of it:
    // "sala01", "SALAO1" and "SALA0l" all come to one key. It leaves the special forms a compatibility
    // normalisation takes to their plain one (fullwidth "１") to that normalisation.
    if (column == Nome || column == Host)
        return skeleton(skeleton(folded.normalized(QString::NormalizationForm_KC)).toCaseFolded());
    return folded;
}

void StationKeys::createIndexes(const QSqlDatabase& db)
{
    for (int column = 0; column < kColumns; ++column) {
        QSqlQuery query(db);
        const QString statement
            = QStringLiteral("create unique index if not exists %1 on estacoes (%2) "
                             "where trim(%3) <> ''")
                  .arg(QString::fromLatin1(kIndexNames[column]),
                      QString::fromLatin1(kIndexExpressions[column]), QString::fromLatin1(kFields[column]));
        if (!query.exec(statement))
            throw CoreError(SqlFailure::reason(query.lastError()));
    }
}

bool StationKeys::hasIndexes(const QSqlDatabase& db)
{
    // Each engine lists its indexes in a catalogue of its own.
    QSqlQuery query(db);
    const bool server = db.driverName() == QLatin1String("QPSQL");
    const QString statement = server
        ? QStringLiteral("select count(*) from pg_indexes where tablename = 'estacoes' and indexname in "
                         "('%1', '%2', '%3', '%4')")
        : QStringLiteral("select count(*) from sqlite_master where type = 'index' and name in "
                         "('%1', '%2', '%3', '%4')");
    if (!query.exec(statement.arg(QString::fromLatin1(kIndexNames[0]), QString::fromLatin1(kIndexNames[1]),
            QString::fromLatin1(kIndexNames[2]), QString::fromLatin1(kIndexNames[3]))))
        throw CoreError(SqlFailure::reason(query.lastError()));
    return query.next() && query.value(0).toInt() == kColumns;
}

QVector<StationKeys::Repeat> StationKeys::repeats(const QVector<Station>& stations)
{
    QVector<Station> byCod = stations;
    std::sort(byCod.begin(), byCod.end(), [](const Station& a, const Station& b) { return a.cod < b.cod; });
    QVector<Repeat> found;
    for (int column = 0; column < kColumns; ++column) {
        QHash<QString, int> groupOf;
        QVector<Repeat> groups;
        for (const Station& station : byCod) {
            const QString text = textOf(station, column);
            // An empty value is no value: the index leaves it out too.
            if (text.trimmed().isEmpty())
                continue;
            const QString k = key(column, text);
            const auto at = groupOf.constFind(k);
            if (at == groupOf.cend()) {
                groupOf.insert(k, int(groups.size()));
                groups.append(Repeat { column, { station } });
            } else {
                groups[*at].stations.append(station);
            }
        }
        for (const Repeat& group : groups) {
            if (group.stations.size() > 1)
                found.append(group);
        }
    }
    return found;
}

int StationKeys::refusedColumn(const QSqlError& error)
{
    const QString text = error.databaseText() + QLatin1Char(' ') + error.driverText();
    for (int column = 0; column < kColumns; ++column) {
        if (text.contains(QString::fromLatin1(kIndexNames[column])))
            return column;
    }
    return -1;
}

QString StationKeys::refusalText(int column)
{
    return QStringLiteral("%1 já existe no banco de dados: outra estação, ativa ou excluída, tem o mesmo "
                          "valor. Nada foi gravado.")
        .arg(fieldName(column));
}
