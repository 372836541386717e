// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV import of kelvarin-banco. The reader alone, then the real command on a throw-away
// database that already holds an active and a deleted station:
//  - the reader yields every record or one error naming a line within the input, never both;
//  - every record it yields is a station the register accepts (widths, addresses, stored MAC
//    form, no repeats), and writing them out as CSV and reading that back gives them again;
//  - the real import stores every record, in order and as read, or stores nothing at all,
//    and a refusal names a line of the file.

#include "core/Ipv4Address.h"
#include "data/Database.h"
#include "data/StationKeys.h"
#include "data/StationStore.h"
#include "tools/BancoTool.h"
#include "tools/CsvExport.h"
#include "tools/CsvImport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const QString kSideConnection = QStringLiteral("fuzz-side");

struct Workplace
{
    std::unique_ptr<QTemporaryDir> dir;
    QString folder;
    QString csvFile;
    int lastSeedCod = 0;
};

Workplace& workplace()
{
    static Workplace place;
    return place;
}

[[noreturn]] void fail(const char* what, const QByteArray& input, const QString& detail = QString())
{
    std::fprintf(stderr, "CSV import property broken: %s\n%s\ninput: %s\n", what, qPrintable(detail),
        input.toHex(' ').constData());
    std::abort();
}

QSqlDatabase side()
{
    return QSqlDatabase::database(kSideConnection);
}

QList<Station> rowsAfter(int cod)
{
    QList<Station> rows;
    QSqlQuery query(side());
    query.prepare(
        QStringLiteral("select NOME, HOST, IP, MACADRESS, DEL from estacoes where COD > ? order by COD"));
    query.addBindValue(cod);
    if (!query.exec())
        fail("the side connection cannot read the register", QByteArray());
    while (query.next()) {
        Station s;
        s.nome = query.value(0).toString();
        s.host = query.value(1).toString();
        s.ip = query.value(2).toString();
        s.macAdress = query.value(3).toString();
        s.del = query.value(4).toString();
        rows.append(s);
    }
    return rows;
}

int rowCount()
{
    QSqlQuery query(side());
    if (!query.exec(QStringLiteral("select count(*) from estacoes")) || !query.next())
        fail("the side connection cannot count the register", QByteArray());
    return query.value(0).toInt();
}

bool sameStation(const Station& a, const Station& b)
{
    return a.nome == b.nome && a.host == b.host && a.ip == b.ip && a.macAdress == b.macAdress;
}

// A record as the store writes it (cut to width, blanks at the ends of the texts taken off).
Station storedForm(const Station& read)
{
    Station stored = read;
    stored.nome = StationKeys::stored(StationKeys::Nome, read.nome);
    stored.host = StationKeys::stored(StationKeys::Host, read.host);
    stored.ip = StationKeys::stored(StationKeys::Ip, read.ip);
    stored.macAdress = StationKeys::stored(StationKeys::MacAdress, read.macAdress);
    return stored;
}

int lineCount(const QByteArray& input)
{
    return int(input.count('\n')) + 1;
}

void checkParsed(const QByteArray& input, const CsvImport::Result& result)
{
    if (!result.ok()) {
        if (!result.rows.isEmpty())
            fail("an error came with records", input);
        if (result.error->line < 1 || result.error->line > lineCount(input))
            fail("the error names a line outside the input", input, QString::number(result.error->line));
        if (result.error->reason.trimmed().isEmpty())
            fail("the error gives no reason", input);
        return;
    }

    static const QRegularExpression storedMac(QStringLiteral("\\A[0-9A-F]{12}\\z"));
    const int widths[] = { StationStore::kNomeWidth, StationStore::kHostWidth, StationStore::kIpWidth,
        StationStore::kMacAdressWidth };
    QSet<QString> seen[4];
    int previousLine = 1;
    for (const CsvImport::Row& row : result.rows) {
        if (row.line <= previousLine || row.line > lineCount(input))
            fail("a record's line is out of order or outside the input", input, QString::number(row.line));
        previousLine = row.line;
        const Station& s = row.station;
        const QString texts[] = { s.nome, s.host, s.ip, s.macAdress };
        for (int i = 0; i < 4; ++i) {
            if (texts[i].trimmed().isEmpty() || StationStore::textWidth(texts[i]) > widths[i])
                fail("a record has an empty field or one wider than the register takes", input, texts[i]);
            const QString key = texts[i].toCaseFolded();
            if (seen[i].contains(key))
                fail("a record repeats a value of an earlier one", input, texts[i]);
            seen[i].insert(key);
        }
        if (!Ipv4Address::isValid(s.ip))
            fail("a record has an invalid IP", input, s.ip);
        if (!storedMac.match(s.macAdress).hasMatch())
            fail("a record's MAC is not in its stored form", input, s.macAdress);
        if (s.del != QLatin1String("N"))
            fail("a record is not an active station", input);
    }

    // What kelvarin-banco export writes, import reads back the same.
    QVector<Station> stations;
    for (const CsvImport::Row& row : result.rows)
        stations.append(row.station);
    const QByteArray written = CsvExport::toCsv(stations);
    const CsvImport::Result again = CsvImport::parse(written);
    if (!again.ok())
        fail("the export of the records does not read back", input,
            QString::number(again.error->line) + QStringLiteral(": ") + again.error->reason);
    if (again.rows.size() != result.rows.size())
        fail("the export of the records reads back as another number of records", input);
    for (int i = 0; i < again.rows.size(); ++i) {
        if (!sameStation(again.rows.at(i).station, result.rows.at(i).station))
            fail("the export of a record reads back changed", input, again.rows.at(i).station.nome);
    }
}

void checkRealImport(const QByteArray& input, const CsvImport::Result& parsed)
{
    Workplace& place = workplace();
    {
        QFile file(place.csvFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
            fail("the input file cannot be written", input);
    }
    const int before = rowCount();

    QString out;
    QString err;
    int code = 0;
    {
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        BancoTool tool(outStream, errStream);
        code = tool.run({ QStringLiteral("kelvarin-banco"), QStringLiteral("--banco"), place.folder,
            QStringLiteral("import"), place.csvFile });
    }

    const QList<Station> added = rowsAfter(place.lastSeedCod);
    if (code == BancoTool::Ok) {
        if (!parsed.ok())
            fail("the import stored a file the reader refuses", input, out);
        if (added.size() != parsed.rows.size() || rowCount() != before + parsed.rows.size())
            fail("the import did not store every record", input, out + err);
        for (int i = 0; i < added.size(); ++i) {
            if (!sameStation(added.at(i), storedForm(parsed.rows.at(i).station))
                || added.at(i).del != QLatin1String("N"))
                fail("the import stored a record other than it reads", input, added.at(i).nome);
        }
        // Back to the seeded register for the next input.
        QSqlQuery reset(side());
        reset.prepare(QStringLiteral("delete from estacoes where COD > ?"));
        reset.addBindValue(place.lastSeedCod);
        if (!reset.exec())
            fail("the register cannot be reset", input);
        return;
    }

    if (!added.isEmpty() || rowCount() != before)
        fail("a refused import left rows behind", input, err);
    static const QRegularExpression line(QStringLiteral("linha (\\d+)"));
    const QRegularExpressionMatch match = line.match(err);
    if (!match.hasMatch())
        fail("a refused import names no line", input, err);
    const int number = match.captured(1).toInt();
    if (number < 1 || number > lineCount(input))
        fail("a refused import names a line outside the file", input, err);
}

void leaveWorkplace()
{
    QSqlDatabase::database(kSideConnection, false).close();
    QSqlDatabase::removeDatabase(kSideConnection);
    workplace().dir.reset();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Workplace& place = workplace();
    // Never destroyed: Qt's own globals are gone by the time statics of this file would go.
    new QCoreApplication(*argc, *argv);
    // A memory-backed folder where there is one: the import syncs its commit to disk.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists()
        ? QStringLiteral("/dev/shm/kelvarin-fuzz-XXXXXX")
        : QDir::tempPath() + QStringLiteral("/kelvarin-fuzz-XXXXXX");
    place.dir = std::make_unique<QTemporaryDir>(base);
    if (!place.dir->isValid())
        fail("no temporary folder", QByteArray());
    place.folder = place.dir->filePath(QStringLiteral("Banco"));
    place.csvFile = place.dir->filePath(QStringLiteral("estacoes.csv"));
    Database::create(place.folder);

    // The register the imports meet: one active station and one deleted one whose MAC was
    // stored with separators, as a captured reply may have left it.
    Database::open(place.folder);
    {
        const StationStore store;
        Station active;
        active.nome = QStringLiteral("SALA01");
        active.host = QStringLiteral("sala01");
        active.ip = QStringLiteral("10.0.0.1");
        active.macAdress = QStringLiteral("AABBCCDDEE01");
        store.insertStation(active);
        Station deleted;
        deleted.nome = QStringLiteral("ANTIGA");
        deleted.host = QStringLiteral("antiga");
        deleted.ip = QStringLiteral("10.0.0.9");
        deleted.macAdress = QStringLiteral("AA:BB:CC:DD:EE:09");
        place.lastSeedCod = store.insertStation(deleted);
        store.setDeleted(place.lastSeedCod, true);
    }
    Database::close();

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kSideConnection);
    db.setDatabaseName(Database::filePath(place.folder));
    if (!db.open())
        fail("the side connection cannot open the register", QByteArray());
    // Runs before Qt's globals go (they were made before it was registered).
    std::atexit(leaveWorkplace);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const CsvImport::Result parsed = CsvImport::parse(input);
    checkParsed(input, parsed);
    checkRealImport(input, parsed);
    return 0;
}
