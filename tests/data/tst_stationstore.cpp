// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CoreError.h"
#include "data/ConnInfo.h"
#include "data/Database.h"
#include "data/StationKeys.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QSqlError>
#include <QtTest>
#include <atomic>
#include <thread>

namespace {

QString errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CoreError& error) {
        return error.text();
    }
    return QString();
}

Station station(const QString& nome, const QString& host, const QString& ip, const QString& mac)
{
    Station s;
    s.nome = nome;
    s.host = host;
    s.ip = ip;
    s.macAdress = mac;
    return s;
}

// Every row of estacoes as the engine holds it, for "nothing changed" comparisons.
QList<QVariantList> allStations(SideConnection& side)
{
    return side.rows(QStringLiteral("select COD, NOME, HOST, IP, MACADRESS, DEL from estacoes order by COD"));
}

QList<QVariantList> allConfig(SideConnection& side)
{
    return side.rows(QStringLiteral("select rowid, * from config order by rowid"));
}

// config as databases made before the magic-packet password had it; a server's keeps its row number.
QString olderConfigTable(const SideConnection& side)
{
    return side.isPostgres()
        ? QStringLiteral("create table config (CODIGO SMALLINT, TIPOCONEX VARCHAR(4), FOTOINI BYTEA, "
                         "TIPOIMAGE CHAR(3), ROWID BIGINT GENERATED ALWAYS AS IDENTITY)")
        : QStringLiteral(
            "create table config (CODIGO SMALLINT, TIPOCONEX VARCHAR(4), FOTOINI BLOB, TIPOIMAGE CHAR(3))");
}

// The engine's own words for a missing column or table.
QRegularExpression noSuchColumn(const SideConnection& side, const QString& column)
{
    return QRegularExpression(side.isPostgres()
            ? QStringLiteral("column \"%1\" (of relation \"\\w+\" )?does not exist").arg(column.toLower())
            : QStringLiteral("no such column: %1").arg(column));
}

QString noSuchTable(const SideConnection& side, const QString& table)
{
    return side.isPostgres() ? QStringLiteral("relation \"%1\" does not exist").arg(table)
                             : QStringLiteral("no such table: %1").arg(table);
}

} // namespace

class TstStationStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listingsSplitActiveAndDeleted();
    void insertHandsOutCodAndStartsActive();
    void changeWritesTextsAndActivatesTheRow();
    void textsAreCutToTheirWidths_data();
    void textsAreCutToTheirWidths();
    void cutNeverSplitsACharacter();
    void apostrophesGoThroughEveryStatement();
    void existenceCheckSeesActiveAndDeletedRowsInAnyCase_data();
    void existenceCheckSeesActiveAndDeletedRowsInAnyCase();
    void uniqueIndexRefusalIsToldPlainly_data();
    void uniqueIndexRefusalIsToldPlainly();
    void existenceCheckAcceptsOnlyKnownNames_data();
    void existenceCheckAcceptsOnlyKnownNames();
    void macUpdateMatchesTheExactNameIncludingDeletedRows();
    void macUpdateForANameWithoutRowChangesNothing();
    void configFreshEmptyAndTwoRows();
    void tipoConexSaveEditsTheFirstRowOrInsertsOne();
    void splashPictureGoesIntoTheFirstRow();
    void wolPasswordReadsZerosUnlessSixBytesAreStored_data();
    void wolPasswordReadsZerosUnlessSixBytesAreStored();
    void wolPasswordOnAnOlderDatabaseAddsTheColumn();
    void wolPasswordIntoEmptyAndTwoRowConfig();
    void wolPasswordOfWrongSizeIsRefused();
    void stationWolPasswordAddsItsColumnOnFirstUse();
    void missingTableOrFieldGivesAnError();
    void newStationRaceStoresItOnce();
    void writeOfARowChangedSinceReadIsRefused_data();
    void writeOfARowChangedSinceReadIsRefused();
    void roomColumnComesWithTheFirstRoom_data();
    void roomColumnComesWithTheFirstRoom();
    void roomSetElsewhereRefusesAWriteAsRead();

private:
    std::unique_ptr<TempDatabase> m_temp;
};

void TstStationStore::init()
{
    m_temp = std::make_unique<TempDatabase>();
    QVERIFY2(m_temp->isValid(), qPrintable(m_temp->error()));
    QVERIFY(Database::isOpen());
}

void TstStationStore::cleanup()
{
    m_temp.reset();
}

void TstStationStore::listingsSplitActiveAndDeleted()
{
    const StationStore store;
    const int a = store.insertStation(station("SALA01", "sala01", "10.0.0.1", "001122334455"));
    const int b = store.insertStation(station("SALA02", "sala02", "10.0.0.2", "001122334466"));
    const int c = store.insertStation(station("SALA03", "sala03", "10.0.0.3", "001122334477"));
    store.setDeleted(b, true);

    QVector<Station> active = store.activeStations();
    QCOMPARE(active.size(), 2);
    QSet<int> cods;
    for (const Station& s : active) {
        QCOMPARE(s.del, QStringLiteral("N"));
        cods.insert(s.cod);
    }
    QCOMPARE(cods, (QSet<int> { a, c }));

    // The wake's read: the same rows in COD order, with the fields a wake needs.
    const QVector<Station> targets = store.activeWakeTargets();
    QCOMPARE(targets.size(), 2);
    QCOMPARE(targets.at(0).cod, a);
    QCOMPARE(targets.at(0).nome, QStringLiteral("SALA01"));
    QCOMPARE(targets.at(0).macAdress, QStringLiteral("001122334455"));
    QCOMPARE(targets.at(1).cod, c);
    QCOMPARE(targets.at(1).macAdress, QStringLiteral("001122334477"));

    QVector<Station> deleted = store.deletedStations();
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(deleted.at(0).cod, b);
    QCOMPARE(deleted.at(0).nome, QStringLiteral("SALA02"));
    QCOMPARE(deleted.at(0).host, QStringLiteral("sala02"));
    QCOMPARE(deleted.at(0).ip, QStringLiteral("10.0.0.2"));
    QCOMPARE(deleted.at(0).macAdress, QStringLiteral("001122334466"));
    QCOMPARE(deleted.at(0).del, QStringLiteral("S"));

    // Deleting twice keeps "S"; restoring brings the row back with all its values.
    store.setDeleted(b, true);
    QCOMPARE(store.deletedStations().size(), 1);
    store.setDeleted(b, false);
    QCOMPARE(store.deletedStations().size(), 0);
    active = store.activeStations();
    QCOMPARE(active.size(), 3);

    // A row with any other DEL is in neither listing.
    SideConnection side(m_temp->filePath());
    QCOMPARE(side.exec(QStringLiteral("update estacoes set DEL = 'X' where COD = ?"), { a }), QString());
    QCOMPARE(store.activeStations().size(), 2);
    QCOMPARE(store.deletedStations().size(), 0);
}

void TstStationStore::insertHandsOutCodAndStartsActive()
{
    const StationStore store;
    Station given = station("SALA01", "sala01", "10.0.0.1", "001122334455");
    given.del = QStringLiteral("S"); // an insert is always active, whatever the caller holds
    given.cod = 999;
    const int first = store.insertStation(given);
    const int second = store.insertStation(station("SALA02", "sala02", "10.0.0.2", "001122334466"));
    QVERIFY(first > 0);
    QVERIFY(second > first);
    QVERIFY(first != 999);

    SideConnection side(m_temp->filePath());
    QCOMPARE(side.scalar(QStringLiteral("select DEL from estacoes where COD = ?"), { first }).toString(),
        QStringLiteral("N"));
}

void TstStationStore::changeWritesTextsAndActivatesTheRow()
{
    const StationStore store;
    const int a = store.insertStation(station("SALA01", "sala01", "10.0.0.1", "001122334455"));
    const int b = store.insertStation(station("SALA02", "sala02", "10.0.0.2", "001122334466"));
    store.setDeleted(a, true);

    store.updateStation(a, station("SALA09", "sala09", "10.0.0.9", "00112233449A"));
    SideConnection side(m_temp->filePath());
    const QList<QVariantList> rows = allStations(side);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0), (QVariantList { a, "SALA09", "sala09", "10.0.0.9", "00112233449A", "N" }));
    QCOMPARE(rows.at(1), (QVariantList { b, "SALA02", "sala02", "10.0.0.2", "001122334466", "N" }));
}

void TstStationStore::textsAreCutToTheirWidths_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("width");
    QTest::newRow("NOME") << QStringLiteral("NOME") << int(StationStore::kNomeWidth);
    QTest::newRow("HOST") << QStringLiteral("HOST") << int(StationStore::kHostWidth);
    QTest::newRow("IP") << QStringLiteral("IP") << int(StationStore::kIpWidth);
    QTest::newRow("MACADRESS") << QStringLiteral("MACADRESS") << int(StationStore::kMacAdressWidth);
}

void TstStationStore::textsAreCutToTheirWidths()
{
    QFETCH(QString, column);
    QFETCH(int, width);
    QCOMPARE(width, column == "NOME" ? 20 : column == "IP" ? 15 : 50);

    auto withText = [&](const QString& text) {
        Station s = station("N", "H", "I", "M");
        if (column == "NOME")
            s.nome = text;
        else if (column == "HOST")
            s.host = text;
        else if (column == "IP")
            s.ip = text;
        else
            s.macAdress = text;
        return s;
    };
    QString longText;
    for (int i = 0; i < width + 5; ++i)
        longText.append(QChar(u'a' + i % 26));
    const QString exact = longText.left(width);

    const StationStore store;
    SideConnection side(m_temp->filePath());
    const QString read = QStringLiteral("select %1 from estacoes where COD = ?").arg(column);

    const int cut = store.insertStation(withText(longText));
    QCOMPARE(side.scalar(read, { cut }).toString(), exact);
    const int whole = store.insertStation(withText(exact));
    QCOMPARE(side.scalar(read, { whole }).toString(), exact);

    store.updateStation(whole, withText(QStringLiteral("z") + longText));
    QCOMPARE(side.scalar(read, { whole }).toString(), (QStringLiteral("z") + longText).left(width));
}

void TstStationStore::cutNeverSplitsACharacter()
{
    // 19 letters, then a character outside the basic plane (two UTF-16 units), then more.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString nome = QString(19, u'a') + emoji + QStringLiteral("bcd");
    QCOMPARE(StationStore::textWidth(nome), 23);
    QCOMPARE(StationStore::cutToWidth(nome, 20), QString(19, u'a') + emoji);
    QCOMPARE(StationStore::cutToWidth(QString(18, u'a') + QStringLiteral("ção"), 20),
        QString(18, u'a') + QStringLiteral("çã"));

    const StationStore store;
    store.insertStation(station(nome, "h", "10.0.0.1", "001122334455"));
    QCOMPARE(store.activeStations().at(0).nome, QString(19, u'a') + emoji);
}

void TstStationStore::apostrophesGoThroughEveryStatement()
{
    const StationStore store;
    const Station odd = station("D'Ávila's", "host'o", "10.0.0.1'--", "AA'BB");
    const int cod = store.insertStation(odd);
    const Station stored = store.activeStations().at(0);
    QCOMPARE(stored.nome, odd.nome);
    QCOMPARE(stored.host, odd.host);
    QCOMPARE(stored.ip, odd.ip);
    QCOMPARE(stored.macAdress, odd.macAdress);

    QVERIFY(store.dadosExistem("ESTACOES", "NOME", "d'ávila's"));
    QVERIFY(store.dadosExistem("ESTACOES", "HOST", "host'o"));
    QVERIFY(store.dadosExistem("ESTACOES", "IP", "10.0.0.1'--"));
    QVERIFY(store.dadosExistem("ESTACOES", "MACADRESS", "AA'BB"));
    QVERIFY(!store.dadosExistem("ESTACOES", "NOME", "x' or '1'='1"));

    store.updateMacByName("D'Ávila's", "CC'DD");
    QCOMPARE(store.activeStations().at(0).macAdress, QStringLiteral("CC'DD"));
    store.updateStation(cod, station("O'Neil", "o'neil", "10.0.0.2", "'"));
    QCOMPARE(store.activeStations().at(0).nome, QStringLiteral("O'Neil"));
    QCOMPARE(store.activeStations().at(0).macAdress, QStringLiteral("'"));

    store.saveTipoConex("I'P");
    QCOMPARE(store.readConfig().tipoConex, QStringLiteral("I'P"));
    store.saveSplashPicture(QByteArray("'"), "b'p");
    QCOMPARE(store.readConfig().tipoImage, QStringLiteral("b'p"));
}

void TstStationStore::existenceCheckSeesActiveAndDeletedRowsInAnyCase_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("exists");

    QTest::newRow("active name") << "NOME"
                                 << "SALA01" << true;
    QTest::newRow("active name, other case") << "NOME"
                                             << "sala01" << true;
    QTest::newRow("accented name, other case") << "NOME"
                                               << "ESTAÇÃO 1" << true;
    QTest::newRow("deleted name") << "NOME"
                                  << "Arquivo" << true;
    // Compared as stored: names lose blanks at their ends, MACs their separators.
    QTest::newRow("name with a blank more") << "NOME"
                                            << "SALA01 " << true;
    QTest::newRow("name with blanks around, other case") << "NOME"
                                                         << "  sala01 " << true;
    QTest::newRow("name only as a host") << "NOME"
                                         << "pc-arquivo" << false;
    QTest::newRow("unknown name") << "NOME"
                                  << "SALA99" << false;
    QTest::newRow("empty text") << "NOME"
                                << "" << false;
    QTest::newRow("active host") << "HOST"
                                 << "PC-SALA01" << true;
    QTest::newRow("deleted host") << "HOST"
                                  << "pc-arquivo" << true;
    QTest::newRow("ip only a deleted station holds") << "IP"
                                                     << "10.0.0.9" << true;
    QTest::newRow("active ip") << "IP"
                               << "10.0.0.1" << true;
    QTest::newRow("ip prefix") << "IP"
                               << "10.0.0" << false;
    QTest::newRow("active mac, lower case") << "MACADRESS"
                                            << "00aabbccddee" << true;
    QTest::newRow("deleted mac") << "MACADRESS"
                                 << "0011223344FF" << true;
    QTest::newRow("mac in other notation") << "MACADRESS"
                                           << "00:aa:bb:cc:dd:ee" << true;
    QTest::newRow("mac with dashes") << "MACADRESS"
                                     << "00-11-22-33-44-FF" << true;
    QTest::newRow("host with a blank more") << "HOST"
                                            << "pc-sala01 " << true;
    // Look-alikes of a stored name or host are that station's too.
    QTest::newRow("name with a cyrillic A") << "NOME"
                                            << "S\u0410LA01" << true;
    QTest::newRow("name with a greek omicron for the zero") << "NOME"
                                                            << "SALA\u039F1" << true;
    QTest::newRow("name with a fullwidth one") << "NOME"
                                               << "SALA0\uFF11" << true;
    QTest::newRow("name with a letter O for the zero") << "NOME"
                                                       << "SALAO1" << true;
    QTest::newRow("host with a letter l for the one") << "HOST"
                                                      << "pc-sala0l" << true;
    QTest::newRow("accented name unlike any") << "NOME"
                                              << "Recepção" << false;
    QTest::newRow("name one accent away") << "NOME"
                                          << "ESTAÇAO 1" << false;
}

void TstStationStore::existenceCheckSeesActiveAndDeletedRowsInAnyCase()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, exists);

    const StationStore store;
    store.insertStation(station("SALA01", "pc-sala01", "10.0.0.1", "00AABBCCDDEE"));
    store.insertStation(station("estação 1", "pc-estacao", "10.0.0.2", "00AABBCCDDEF"));
    const int deleted = store.insertStation(station("ARQUIVO", "PC-ARQUIVO", "10.0.0.9", "0011223344FF"));
    store.setDeleted(deleted, true);

    QCOMPARE(store.dadosExistem("ESTACOES", field, text), exists);
}

void TstStationStore::uniqueIndexRefusalIsToldPlainly_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("repeat"); // the field's value in the second row
    QTest::newRow("NOME, other case and a blank") << int(StationKeys::Nome) << "sala01 ";
    QTest::newRow("HOST, other case") << int(StationKeys::Host) << "PC-SALA01";
    QTest::newRow("IP") << int(StationKeys::Ip) << "10.0.0.1";
    QTest::newRow("MACADRESS with colons") << int(StationKeys::MacAdress) << "00:aa:bb:cc:dd:ee";
}

void TstStationStore::uniqueIndexRefusalIsToldPlainly()
{
    QFETCH(int, column);
    QFETCH(QString, repeat);
    const StationStore store;
    StationKeys::createIndexes(Database::connection());
    store.insertStation(station("SALA01", "pc-sala01", "10.0.0.1", "00AABBCCDDEE"));
    QString second[] = { QStringLiteral("SALA02"), QStringLiteral("pc-sala02"), QStringLiteral("10.0.0.2"),
        QStringLiteral("00AABBCCDD02") };
    second[column] = repeat;
    const QString error
        = errorOf([&] { store.insertStation(station(second[0], second[1], second[2], second[3])); });
    QCOMPARE(error, StationKeys::refusalText(column));
    QCOMPARE(store.activeStations().size(), 1);
    // A change into a repeat too.
    const int other = store.insertStation(station("SALA03", "pc-sala03", "10.0.0.3", "00AABBCCDD03"));
    QCOMPARE(
        errorOf([&] { store.updateStation(other, station(second[0], second[1], second[2], second[3])); }),
        StationKeys::refusalText(column));
}

void TstStationStore::existenceCheckAcceptsOnlyKnownNames_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("registry's own spelling") << "ESTACOES"
                                             << "NOME" << true;
    QTest::newRow("lower case") << "estacoes"
                                << "macadress" << true;
    QTest::newRow("mixed case") << "EstAcoes"
                                << "Host" << true;
    QTest::newRow("ip") << "ESTACOES"
                        << "ip" << true;
    QTest::newRow("other table") << "CONFIG"
                                 << "TIPOCONEX" << false;
    QTest::newRow("table with statement") << "estacoes; drop table estacoes"
                                          << "NOME" << false;
    QTest::newRow("empty table") << ""
                                 << "NOME" << false;
    QTest::newRow("COD") << "ESTACOES"
                         << "COD" << false;
    QTest::newRow("DEL") << "ESTACOES"
                         << "DEL" << false;
    QTest::newRow("field with statement") << "ESTACOES"
                                          << "NOME = NOME or NOME" << false;
    QTest::newRow("blank around field") << "ESTACOES"
                                        << " NOME" << false;
    QTest::newRow("empty field") << "ESTACOES"
                                 << "" << false;
}

void TstStationStore::existenceCheckAcceptsOnlyKnownNames()
{
    QFETCH(QString, table);
    QFETCH(QString, field);
    QFETCH(bool, accepted);

    const StationStore store;
    store.insertStation(station("SALA01", "sala01", "10.0.0.1", "001122334455"));
    const QString error = errorOf([&] { store.dadosExistem(table, field, "x"); });
    QCOMPARE(error.isEmpty(), accepted);
    QCOMPARE(store.activeStations().size(), 1);
}

void TstStationStore::macUpdateMatchesTheExactNameIncludingDeletedRows()
{
    const StationStore store;
    const int active = store.insertStation(station("SALA01", "a", "10.0.0.1", "001122334455"));
    const int deleted = store.insertStation(station("SALA01", "b", "10.0.0.2", "001122334466"));
    const int otherCase = store.insertStation(station("sala01", "c", "10.0.0.3", "001122334477"));
    const int longer = store.insertStation(station("SALA011", "d", "10.0.0.4", "001122334488"));
    store.setDeleted(deleted, true);

    // The value is passed whole, even beyond the field's width.
    const QString mac = QStringLiteral("00-11-22-33-44-99") + QString(40, u'x');
    store.updateMacByName("SALA01", mac);

    SideConnection side(m_temp->filePath());
    const QString read = QStringLiteral("select MACADRESS from estacoes where COD = ?");
    QCOMPARE(side.scalar(read, { active }).toString(), mac);
    QCOMPARE(side.scalar(read, { deleted }).toString(), mac);
    QCOMPARE(side.scalar(read, { otherCase }).toString(), QStringLiteral("001122334477"));
    QCOMPARE(side.scalar(read, { longer }).toString(), QStringLiteral("001122334488"));
    QCOMPARE(side.scalar(QStringLiteral("select DEL from estacoes where COD = ?"), { deleted }).toString(),
        QStringLiteral("S"));
}

void TstStationStore::macUpdateForANameWithoutRowChangesNothing()
{
    const StationStore store;
    store.insertStation(station("SALA01", "a", "10.0.0.1", "001122334455"));
    store.insertStation(station("SALA02", "b", "10.0.0.2", "001122334466"));
    SideConnection side(m_temp->filePath());
    const QList<QVariantList> before = allStations(side);

    QCOMPARE(errorOf([&] { store.updateMacByName("SALA99", "00AABBCCDDEE"); }), QString());
    QCOMPARE(errorOf([&] { store.updateMacByName("", "00AABBCCDDEE"); }), QString());
    QCOMPARE(allStations(side), before);
}

void TstStationStore::configFreshEmptyAndTwoRows()
{
    const StationStore store;
    ConfigRow row = store.readConfig();
    QVERIFY(row.present);
    QCOMPARE(row.tipoConex, QStringLiteral("IP"));
    QVERIFY(row.fotoIni.isEmpty());
    QCOMPARE(row.tipoImage, QString());

    SideConnection side(m_temp->filePath());
    QCOMPARE(side.exec(QStringLiteral("delete from config")), QString());
    row = store.readConfig();
    QVERIFY(!row.present);
    QCOMPARE(row.tipoConex, QString());
    QVERIFY(row.fotoIni.isEmpty());
    QCOMPARE(row.tipoImage, QString());

    // The first row is the first of the select, not the lowest CODIGO.
    QCOMPARE(
        side.exec(
            QStringLiteral(
                "insert into config (CODIGO, TIPOCONEX, FOTOINI, TIPOIMAGE) values (9, 'HOST', ?, 'bmp')"),
            { QByteArray("BM1") }),
        QString());
    QCOMPARE(side.exec(
                 QStringLiteral(
                     "insert into config (CODIGO, TIPOCONEX, FOTOINI, TIPOIMAGE) values (1, 'IP', ?, 'jpg')"),
                 { QByteArray("\xFF\xD8\xFF") }),
        QString());
    row = store.readConfig();
    QVERIFY(row.present);
    QCOMPARE(row.tipoConex, QStringLiteral("HOST"));
    QCOMPARE(row.fotoIni, QByteArray("BM1"));
    QCOMPARE(row.tipoImage, QStringLiteral("bmp"));
}

void TstStationStore::tipoConexSaveEditsTheFirstRowOrInsertsOne()
{
    const StationStore store;
    SideConnection side(m_temp->filePath());

    // Empty table: the save inserts a row whose only set field is TIPOCONEX; a second save edits it.
    QCOMPARE(side.exec(QStringLiteral("delete from config")), QString());
    store.saveTipoConex("HOSTNAME");
    QList<QVariantList> rows
        = side.rows(QStringLiteral("select CODIGO, TIPOCONEX, FOTOINI, TIPOIMAGE, SENHAWOL from config"));
    QCOMPARE(rows.size(), 1);
    QVERIFY(rows.at(0).at(0).isNull());
    QCOMPARE(rows.at(0).at(1).toString(), QStringLiteral("HOST"));
    QVERIFY(rows.at(0).at(2).isNull());
    QVERIFY(rows.at(0).at(3).isNull());
    QVERIFY(rows.at(0).at(4).isNull());
    store.saveTipoConex("IP");
    QCOMPARE(side.scalar(QStringLiteral("select count(*) from config")).toInt(), 1);
    QCOMPARE(store.readConfig().tipoConex, QStringLiteral("IP"));

    // Two rows: only the first changes and counts.
    QCOMPARE(side.exec(QStringLiteral(
                 "insert into config (CODIGO, TIPOCONEX, TIPOIMAGE) values (2, 'HOST', 'jpg')")),
        QString());
    const QVariantList second = allConfig(side).at(1);
    store.saveTipoConex("ip");
    store.saveTipoConex("");
    store.saveTipoConex("HOST");
    rows = allConfig(side);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).at(2).toString(), QStringLiteral("HOST"));
    QCOMPARE(rows.at(1), second);
    QCOMPARE(store.readConfig().tipoConex, QStringLiteral("HOST"));
}

void TstStationStore::splashPictureGoesIntoTheFirstRow()
{
    const StationStore store;
    SideConnection side(m_temp->filePath());
    QByteArray jpeg("\xFF\xD8\xFF\xE0", 4);
    jpeg.append(QByteArray(100000, '\0')); // zero bytes inside the blob survive
    jpeg.append("\xFF\xD9");
    store.saveSplashPicture(jpeg, "jpg");
    ConfigRow row = store.readConfig();
    QCOMPARE(row.fotoIni, jpeg);
    QCOMPARE(row.tipoImage, QStringLiteral("jpg"));
    QCOMPARE(row.tipoConex, QStringLiteral("IP"));

    QCOMPARE(side.exec(QStringLiteral("insert into config (TIPOCONEX) values ('HOST')")), QString());
    const QVariantList second = allConfig(side).at(1);
    store.saveSplashPicture("BMxx", "bmpx");
    QCOMPARE(store.readConfig().tipoImage, QStringLiteral("bmp"));
    QCOMPARE(store.readConfig().fotoIni, QByteArray("BMxx"));
    QCOMPARE(allConfig(side).at(1), second);

    QCOMPARE(side.exec(QStringLiteral("delete from config")), QString());
    store.saveSplashPicture("BMyy", "BMP");
    QCOMPARE(side.scalar(QStringLiteral("select count(*) from config")).toInt(), 1);
    row = store.readConfig();
    QCOMPARE(row.fotoIni, QByteArray("BMyy"));
    QCOMPARE(row.tipoImage, QStringLiteral("BMP"));
    QCOMPARE(row.tipoConex, QString());
}

void TstStationStore::wolPasswordReadsZerosUnlessSixBytesAreStored_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray zeros(6, '\0');
    QTest::newRow("null") << QVariant() << zeros;
    QTest::newRow("six bytes") << QVariant(QByteArray::fromHex("A1B2C3D4E5F6"))
                               << QByteArray::fromHex("A1B2C3D4E5F6");
    QTest::newRow("six bytes with zeros")
        << QVariant(QByteArray::fromHex("00FF0000FF00")) << QByteArray::fromHex("00FF0000FF00");
    QTest::newRow("five bytes") << QVariant(QByteArray::fromHex("A1B2C3D4E5")) << zeros;
    QTest::newRow("seven bytes") << QVariant(QByteArray::fromHex("A1B2C3D4E5F607")) << zeros;
    QTest::newRow("empty blob") << QVariant(QByteArray("")) << zeros;
}

void TstStationStore::wolPasswordReadsZerosUnlessSixBytesAreStored()
{
    QFETCH(QVariant, stored);
    QFETCH(QByteArray, expected);
    SideConnection side(m_temp->filePath());
    QCOMPARE(side.exec(QStringLiteral("update config set SENHAWOL = ?"), { stored }), QString());
    QCOMPARE(StationStore().wolPassword(), expected);
}

void TstStationStore::wolPasswordOnAnOlderDatabaseAddsTheColumn()
{
    SideConnection side(m_temp->filePath());
    QCOMPARE(side.exec(QStringLiteral("drop table config")), QString());
    QCOMPARE(side.exec(olderConfigTable(side)), QString());
    QCOMPARE(
        side.exec(QStringLiteral(
            "insert into config (CODIGO, TIPOCONEX, FOTOINI, TIPOIMAGE) values (1, 'HOST', NULL, 'jpg')")),
        QString());

    const StationStore store;
    QCOMPARE(store.wolPassword(), QByteArray(6, '\0'));
    QCOMPARE(store.readConfig().tipoConex, QStringLiteral("HOST"));
    QVERIFY(!side.columns("config").contains("SENHAWOL")); // reading adds nothing

    store.setWolPassword(QByteArray::fromHex("0A0B0C0D0E0F"));
    QVERIFY(side.columns("config").contains("SENHAWOL"));
    QCOMPARE(store.wolPassword(), QByteArray::fromHex("0A0B0C0D0E0F"));
    const QList<QVariantList> rows
        = side.rows(QStringLiteral("select CODIGO, TIPOCONEX, TIPOIMAGE from config"));
    QCOMPARE(rows, (QList<QVariantList> { { 1, "HOST", "jpg" } }));

    // A second store finds the column already there.
    store.setWolPassword(QByteArray::fromHex("111111111111"));
    QCOMPARE(StationStore().wolPassword(), QByteArray::fromHex("111111111111"));
}

void TstStationStore::stationWolPasswordAddsItsColumnOnFirstUse()
{
    SideConnection side(m_temp->filePath());
    const StationStore store;
    const int cod = store.insertStation(station("SALA01", "sala01", "10.0.0.1", "001122334455"));
    const int other = store.insertStation(station("SALA02", "sala02", "10.0.0.2", "001122334456"));
    // A register without the column reads every station as having none, and clearing adds nothing.
    QVERIFY(!side.columns("estacoes").contains("SENHAWOL"));
    QCOMPARE(store.activeStations().first().senhaWol, QString());
    QVERIFY(store.setStationWolPassword(cod, QString()));
    QVERIFY(!side.columns("estacoes").contains("SENHAWOL"));
    // Refused before anything is written: not 12 hex digits.
    for (const QString& bad : { QStringLiteral("0A0B0C0D0E"), QStringLiteral("0A0B0C0D0E0F0"),
             QStringLiteral("0A0B0C0D0E0Z"), QStringLiteral("0A 0B 0C 0D 0E") }) {
        QVERIFY2(!errorOf([&] { store.setStationWolPassword(cod, bad); }).isEmpty(), qPrintable(bad));
        QVERIFY(!side.columns("estacoes").contains("SENHAWOL"));
    }

    QVERIFY(store.setStationWolPassword(cod, QStringLiteral(" 0a0b0c0d0e0f ")));
    QVERIFY(side.columns("estacoes").contains("SENHAWOL"));
    const QVector<Station> stations = store.activeStations();
    QCOMPARE(stations.at(0).senhaWol, QStringLiteral("0A0B0C0D0E0F"));
    QCOMPARE(stations.at(1).senhaWol, QString());
    QCOMPARE(store.activeWakeTargets().at(0).senhaWol, QStringLiteral("0A0B0C0D0E0F"));
    // The other texts stay as they were; a COD of no row changes nothing.
    QCOMPARE(
        allStations(side).at(0), (QVariantList { cod, "SALA01", "sala01", "10.0.0.1", "001122334455", "N" }));
    QVERIFY(!store.setStationWolPassword(other + 100, QStringLiteral("111111111111")));
    // Cleared: NULL again, the site's password.
    QVERIFY(store.setStationWolPassword(cod, QString()));
    QVERIFY(side.scalar(QStringLiteral("select SENHAWOL from estacoes where COD = %1").arg(cod)).isNull());
    QCOMPARE(store.activeStations().at(0).senhaWol, QString());
}

void TstStationStore::wolPasswordIntoEmptyAndTwoRowConfig()
{
    const StationStore store;
    SideConnection side(m_temp->filePath());
    QCOMPARE(side.exec(QStringLiteral("delete from config")), QString());
    QCOMPARE(store.wolPassword(), QByteArray(6, '\0'));
    store.setWolPassword(QByteArray::fromHex("A1B2C3D4E5F6"));
    QCOMPARE(side.scalar(QStringLiteral("select count(*) from config")).toInt(), 1);
    QCOMPARE(store.wolPassword(), QByteArray::fromHex("A1B2C3D4E5F6"));

    QCOMPARE(side.exec(QStringLiteral("insert into config (SENHAWOL) values (?)"),
                 { QByteArray::fromHex("999999999999") }),
        QString());
    store.setWolPassword(QByteArray::fromHex("010203040506"));
    const QList<QVariantList> rows = side.rows(QStringLiteral("select SENHAWOL from config order by rowid"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).at(0).toByteArray(), QByteArray::fromHex("010203040506"));
    QCOMPARE(rows.at(1).at(0).toByteArray(), QByteArray::fromHex("999999999999"));
    QCOMPARE(store.wolPassword(), QByteArray::fromHex("010203040506"));
}

void TstStationStore::wolPasswordOfWrongSizeIsRefused()
{
    SideConnection side(m_temp->filePath());
    QCOMPARE(side.exec(QStringLiteral("drop table config")), QString());
    QCOMPARE(side.exec(olderConfigTable(side)), QString());
    const StationStore store;
    QVERIFY(!errorOf([&] { store.setWolPassword(QByteArray::fromHex("A1B2C3D4E5")); }).isEmpty());
    QVERIFY(!errorOf([&] { store.setWolPassword(QByteArray()); }).isEmpty());
    QVERIFY(!side.columns("config").contains("SENHAWOL"));
    QCOMPARE(side.scalar(QStringLiteral("select count(*) from config")).toInt(), 0);
}

void TstStationStore::missingTableOrFieldGivesAnError()
{
    const StationStore store;
    SideConnection side(m_temp->filePath());

    // Without the picture's kind the row reads as one without a picture; only TIPOCONEX is a
    // column the settings cannot do without, and the splash does not read it.
    store.saveSplashPicture(QByteArray("BMxx"), QStringLiteral("bmp"));
    QCOMPARE(side.exec(QStringLiteral("alter table config drop column TIPOIMAGE")), QString());
    QString error = errorOf([&] {
        const ConfigRow config = store.readConfig();
        QVERIFY(config.present);
        QVERIFY(config.fotoIni.isEmpty());
        QVERIFY(config.tipoImage.isEmpty());
        QVERIFY(store.readSplashPicture().fotoIni.isEmpty());
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(side.exec(QStringLiteral("alter table config drop column TIPOCONEX")), QString());
    error = errorOf([&] { store.readConfig(); });
    QCOMPARE(error, QStringLiteral("Campo inexistente na tabela config: TIPOCONEX"));
    error = errorOf([&] { QVERIFY(store.readSplashPicture().present); });
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QCOMPARE(side.exec(QStringLiteral("alter table estacoes drop column MACADRESS")), QString());
    error = errorOf([&] { store.activeStations(); });
    QVERIFY2(error.contains(QStringLiteral("MACADRESS")), qPrintable(error));
    QCOMPARE(errorOf([&] { store.activeWakeTargets(); }),
        QStringLiteral("Campo inexistente na tabela estacoes: MACADRESS"));
    error = errorOf([&] { store.dadosExistem("ESTACOES", "MACADRESS", "x"); });
    QVERIFY2(error.contains(noSuchColumn(side, QStringLiteral("MACADRESS"))), qPrintable(error));
    error = errorOf([&] { store.updateMacByName("SALA01", "x"); });
    QVERIFY2(error.contains(noSuchColumn(side, QStringLiteral("MACADRESS"))), qPrintable(error));

    QCOMPARE(side.exec(QStringLiteral("drop table estacoes")), QString());
    for (const auto& action : std::vector<std::function<void()>> { [&] { store.activeStations(); },
             [&] { store.deletedStations(); }, [&] { store.dadosExistem("ESTACOES", "NOME", "x"); },
             [&] { store.insertStation(station("a", "b", "c", "d")); },
             [&] { store.updateStation(1, station("a", "b", "c", "d")); },
             [&] { store.setDeleted(1, true); } }) {
        error = errorOf(action);
        QVERIFY2(error.contains(noSuchTable(side, QStringLiteral("estacoes"))), qPrintable(error));
    }
}

void TstStationStore::newStationRaceStoresItOnce()
{
    // Two consoles, each on a connection of its own, insert the same station at the same moment,
    // round after round: exactly one stores it, the other is told it exists.
    constexpr int kRounds = 15;
    std::atomic<int> ready { 0 };
    std::atomic<int> round { -1 };
    QStringList outcomes[2];
    auto console = [&](int index) {
        const QString name = QStringLiteral("corrida-%1").arg(index);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(m_temp->engine() == TempDatabase::Engine::Postgres
                    ? QStringLiteral("QPSQL")
                    : QStringLiteral("QSQLITE"),
                name);
            if (m_temp->engine() == TempDatabase::Engine::Postgres) {
                ConnInfo::parse(m_temp->connInfo()).applyTo(db);
            } else {
                db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
                db.setDatabaseName(m_temp->filePath());
            }
            if (!db.open()) {
                outcomes[index].append(QStringLiteral("open: ") + db.lastError().text());
                ++ready;
                return;
            }
            StationRegister stations(db);
            ++ready;
            for (int r = 0; r < kRounds; ++r) {
                while (round.load() < r)
                    std::this_thread::yield();
                const QString n = QString::number(r);
                try {
                    stations.insertNewStation(station("CORRIDA" + n, "corrida" + n, "10.9.0." + n,
                        "00AA000009" + n.rightJustified(2, u'0')));
                    outcomes[index].append(QStringLiteral("stored"));
                } catch (const CoreError& error) {
                    outcomes[index].append(error.text());
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    };
    std::thread first(console, 0);
    std::thread second(console, 1);
    while (ready.load() < 2)
        std::this_thread::yield();
    for (int r = 0; r < kRounds; ++r) {
        round = r;
        QTest::qWait(40);
    }
    first.join();
    second.join();

    QCOMPARE(outcomes[0].size(), kRounds);
    QCOMPARE(outcomes[1].size(), kRounds);
    for (int r = 0; r < kRounds; ++r) {
        const QString a = outcomes[0].at(r);
        const QString b = outcomes[1].at(r);
        QVERIFY2((a == "stored") != (b == "stored"), qPrintable(a + " / " + b));
        const QString refused = a == "stored" ? b : a;
        QCOMPARE(refused, QStringLiteral("NOME existente no banco de dados"));
    }
    QCOMPARE(StationStore().activeStations().size(), kRounds);
}

void TstStationStore::writeOfARowChangedSinceReadIsRefused_data()
{
    QTest::addColumn<QString>("write"); // "alterar", "excluir" or "restaurar"
    // What another connection runs on the row after the read ("; " between statements), or empty.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("stored");

    QTest::newRow("alterar, unchanged") << "alterar"
                                        << "" << true;
    QTest::newRow("alterar, deleted elsewhere") << "alterar"
                                                << "update estacoes set DEL = 'S' where COD = ?" << false;
    QTest::newRow("alterar, removed elsewhere") << "alterar"
                                                << "delete from estacoes where COD = ?" << false;
    QTest::newRow("alterar, renamed elsewhere")
        << "alterar"
        << "update estacoes set NOME = 'SALA07' where COD = ?" << false;
    QTest::newRow("alterar, only letter case elsewhere")
        << "alterar"
        << "update estacoes set HOST = 'SALA01' where COD = ?" << false;
    QTest::newRow("alterar, mac captured elsewhere")
        << "alterar"
        << "update estacoes set MACADRESS = '00AA00000077' where COD = ?" << false;
    // The values are what is compared: a row put back as it was read takes the write.
    QTest::newRow("alterar, deleted and restored elsewhere")
        << "alterar"
        << "update estacoes set DEL = 'S' where COD = ?; update estacoes set DEL = 'N' where COD = ?" << true;
    QTest::newRow("excluir, unchanged") << "excluir"
                                        << "" << true;
    QTest::newRow("excluir, changed elsewhere")
        << "excluir"
        << "update estacoes set IP = '10.0.0.77' where COD = ?" << false;
    QTest::newRow("excluir, deleted elsewhere") << "excluir"
                                                << "update estacoes set DEL = 'S' where COD = ?" << false;
    QTest::newRow("restaurar, unchanged") << "restaurar"
                                          << "" << true;
    QTest::newRow("restaurar, restored elsewhere") << "restaurar"
                                                   << "update estacoes set DEL = 'N' where COD = ?" << false;
}

void TstStationStore::writeOfARowChangedSinceReadIsRefused()
{
    QFETCH(QString, write);
    QFETCH(QString, meanwhile);
    QFETCH(bool, stored);

    const StationStore store;
    const int cod = store.insertStation(station("SALA01", "sala01", "10.0.0.1", "001122334455"));
    store.insertStation(station("SALA02", "sala02", "10.0.0.2", "001122334466"));
    SideConnection side(m_temp->filePath());
    // A row an older tool wrote leaves a text NULL; it reads, and compares, as empty.
    QCOMPARE(side.exec(QStringLiteral("update estacoes set HOST = NULL where COD = ?"), { cod }), QString());
    if (write == QLatin1String("restaurar"))
        store.setDeleted(cod, true);

    QVector<Station> read
        = write == QLatin1String("restaurar") ? store.deletedStations() : store.activeStations();
    const Station asRead = read.at(0);
    QCOMPARE(asRead.cod, cod);
    QCOMPARE(asRead.host, QString());
    for (const QString& statement : meanwhile.split(QStringLiteral("; "), Qt::SkipEmptyParts))
        QCOMPARE(side.exec(statement, { cod }), QString());
    const QList<QVariantList> before = allStations(side);

    bool written = false;
    if (write == QLatin1String("alterar"))
        written = store.updateStationAsRead(asRead, station("SALA09", "sala09", "10.0.0.9", "00112233449A"));
    else
        written = store.setDeletedAsRead(asRead, write == QLatin1String("excluir"));
    QCOMPARE(written, stored);

    const QList<QVariantList> after = allStations(side);
    if (!stored) {
        QCOMPARE(after, before);
        return;
    }
    QVariantList expected = before.at(0);
    if (write == QLatin1String("alterar"))
        expected = { cod, "SALA09", "sala09", "10.0.0.9", "00112233449A", "N" };
    else
        expected[5] = write == QLatin1String("excluir") ? "S" : "N";
    QCOMPARE(after.at(0), expected);
    QCOMPARE(after.at(1), before.at(1));
}

void TstStationStore::roomColumnComesWithTheFirstRoom_data()
{
    QTest::addColumn<QString>("write");
    QTest::newRow("incluir") << "incluir";
    QTest::newRow("incluir em bloco") << "bloco";
    QTest::newRow("alterar") << "alterar";
    QTest::newRow("alterar como lida") << "comoLida";
}

void TstStationStore::roomColumnComesWithTheFirstRoom()
{
    QFETCH(QString, write);
    const StationStore store;
    SideConnection side(m_temp->filePath());
    // A register as made before rooms: no SALA, and writes without a room leave it so.
    QVERIFY(!side.columns(QStringLiteral("estacoes")).contains(QStringLiteral("SALA"), Qt::CaseInsensitive));
    const int cod = store.insertStation(station("SALA01", "sala01", "10.0.0.1", "001122334455"));
    QVector<Station> none { station("SALA03", "sala03", "10.0.0.3", "001122334477") };
    store.insertStations(1, [&](qsizetype i) -> const Station& { return none.at(i); });
    store.updateStation(cod, station("SALA01", "sala01", "10.0.0.1", "001122334455"));
    QVERIFY(!store.hasSalaColumn());
    QCOMPARE(store.activeStations().at(0).sala, QString());

    // Blanks at the ends go, and a room longer than the column is cut to its 30 characters.
    Station inRoom = station("SALA02", "sala02", "10.0.0.2", "001122334466");
    inRoom.sala = QStringLiteral("  Laboratório de Informática número 2 ");
    const QString stored = QStringLiteral("Laboratório de Informática núm");
    QCOMPARE(StationStore::textWidth(stored), StationStore::kSalaWidth);
    int roomCod = cod;
    if (write == QLatin1String("incluir")) {
        roomCod = store.insertStation(inRoom);
    } else if (write == QLatin1String("bloco")) {
        QVector<Station> rows { station("SALA04", "sala04", "10.0.0.4", "001122334488"), inRoom };
        store.insertStations(2, [&](qsizetype i) -> const Station& { return rows.at(i); });
        roomCod = store.activeStations().constLast().cod;
    } else if (write == QLatin1String("alterar")) {
        store.updateStation(cod, inRoom);
    } else {
        QVERIFY(store.updateStationAsRead(store.activeStations().at(0), inRoom));
    }
    QVERIFY(store.hasSalaColumn());
    QVERIFY(side.columns(QStringLiteral("estacoes")).contains(QStringLiteral("SALA"), Qt::CaseInsensitive));
    for (const Station& read : store.activeStations())
        QCOMPARE(read.sala, read.cod == roomCod ? stored : QString());

    // Once there, a write without a room takes the room away.
    Station out = inRoom;
    out.sala.clear();
    store.updateStation(roomCod, out);
    for (const Station& read : store.activeStations())
        QCOMPARE(read.sala, QString());
}

void TstStationStore::roomSetElsewhereRefusesAWriteAsRead()
{
    const StationStore store;
    Station first = station("SALA01", "sala01", "10.0.0.1", "001122334455");
    first.sala = QStringLiteral("Lab 1");
    const int cod = store.insertStation(first);
    const Station asRead = store.activeStations().at(0);
    QCOMPARE(asRead.sala, QStringLiteral("Lab 1"));
    SideConnection side(m_temp->filePath());
    QCOMPARE(
        side.exec(QStringLiteral("update estacoes set SALA = 'Lab 2' where COD = ?"), { cod }), QString());
    // Another console moved the station to another room: the edit of the row as it was is not stored.
    QVERIFY(!store.updateStationAsRead(asRead, station("SALA09", "sala09", "10.0.0.9", "00112233449A")));
    QVERIFY(!store.setDeletedAsRead(asRead, true));
    QCOMPARE(store.activeStations().at(0).sala, QStringLiteral("Lab 2"));
    QCOMPARE(store.activeStations().at(0).nome, QStringLiteral("SALA01"));
}

QTEST_GUILESS_MAIN(TstStationStore)
#include "tst_stationstore.moc"
