// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/CsvExport.h"
#include "tools/CsvImport.h"
#include "tools/SpreadsheetText.h"

#include <QtTest>

namespace {

Station station(const QString& nome, const QString& host, const QString& ip, const QString& mac)
{
    Station s;
    s.nome = nome;
    s.host = host;
    s.ip = ip;
    s.macAdress = mac;
    return s;
}

} // namespace

class TstCsvExport : public QObject
{
    Q_OBJECT

private slots:
    void fieldsAreQuotedOnlyWhenNeeded_data();
    void fieldsAreQuotedOnlyWhenNeeded();
    void headerAndCrlfLines();
    void whatIsWrittenReadsBackTheSame();
    void formulasAreWrittenWithAnApostrophe_data();
    void formulasAreWrittenWithAnApostrophe();
    void formulasReadBackTheSame();
    void roomsAddTheirColumnOnlyWhenThereAreAny();
};

void TstCsvExport::fieldsAreQuotedOnlyWhenNeeded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << "SALA01" << QByteArray("SALA01");
    QTest::newRow("apostrophe") << "D'Ávila" << QByteArray("D'\xC3\x81vila");
    QTest::newRow("comma") << "Sala 1, fundos" << QByteArray("\"Sala 1, fundos\"");
    QTest::newRow("quote") << "pc \"um\"" << QByteArray("\"pc \"\"um\"\"\"");
    QTest::newRow("leading blank") << " pc" << QByteArray("\" pc\"");
    QTest::newRow("trailing blank") << "pc " << QByteArray("\"pc \"");
    QTest::newRow("line break") << "a\nb" << QByteArray("\"a\nb\"");
    QTest::newRow("empty") << "" << QByteArray("");
}

void TstCsvExport::fieldsAreQuotedOnlyWhenNeeded()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, field);
    QCOMPARE(CsvExport::field(text), field);
}

void TstCsvExport::headerAndCrlfLines()
{
    QCOMPARE(CsvExport::toCsv({}), QByteArray("NOME,HOST,IP,MACADRESS\r\n"));
    QCOMPARE(CsvExport::toCsv({ station("A", "a", "10.0.0.1", "001122334455") }),
        QByteArray("NOME,HOST,IP,MACADRESS\r\nA,a,10.0.0.1,001122334455\r\n"));
}

void TstCsvExport::whatIsWrittenReadsBackTheSame()
{
    const QVector<Station> stations {
        station("Sala 1, \"um\"", "pc-um", "10.0.0.1", "001122334455"),
        station("  espaços  ", "recepcao", "192.168.100.200", "AABBCCDDEEFF"),
        station("D'Ávila", "oneil.local", "10.0.0.3", "0011223344AA"),
        station(QString(20, QChar(0x00E7)), QString(50, u'h'), "255.255.255.255", "FFFFFFFFFFFF"),
    };
    const CsvImport::Result result = CsvImport::parse(CsvExport::toCsv(stations));
    QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.error->reason));
    QCOMPARE(result.rows.size(), stations.size());
    for (int i = 0; i < stations.size(); ++i) {
        const Station& read = result.rows.at(i).station;
        QCOMPARE(read.nome, stations.at(i).nome);
        QCOMPARE(read.host, stations.at(i).host);
        QCOMPARE(read.ip, stations.at(i).ip);
        QCOMPARE(read.macAdress, stations.at(i).macAdress);
        QCOMPARE(result.rows.at(i).line, i + 2);
    }
}

void TstCsvExport::formulasAreWrittenWithAnApostrophe_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("equals") << "=cmd|' /C calc'!A0" << QByteArray("'=cmd|' /C calc'!A0");
    QTest::newRow("hyperlink, with a comma")
        << "=HYPERLINK(\"http://x\",\"y\")" << QByteArray("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"");
    QTest::newRow("plus") << "+1" << QByteArray("'+1");
    QTest::newRow("minus") << "-pc" << QByteArray("'-pc");
    QTest::newRow("at") << "@SUM(A1)" << QByteArray("'@SUM(A1)");
    QTest::newRow("tab") << "\tx" << QByteArray("'\tx");
    QTest::newRow("carriage return") << "\rx" << QByteArray("\"'\rx\"");
    QTest::newRow("already behind an apostrophe") << "'=a" << QByteArray("''=a");
    QTest::newRow("behind two apostrophes") << "''@a" << QByteArray("'''@a");
    QTest::newRow("apostrophe before plain text") << "'a" << QByteArray("'a");
    QTest::newRow("apostrophe alone") << "'" << QByteArray("'");
    QTest::newRow("sign later in the text") << "a=b" << QByteArray("a=b");
    QTest::newRow("blank before the sign") << " =a" << QByteArray("\" =a\"");
}

void TstCsvExport::formulasAreWrittenWithAnApostrophe()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, field);
    QCOMPARE(CsvExport::field(text), field);
    QCOMPARE(SpreadsheetText::unguarded(SpreadsheetText::guarded(text)), text);
}

void TstCsvExport::formulasReadBackTheSame()
{
    const QVector<Station> stations {
        station("=cmd|' /C calc'!A0", "-pc", "10.0.0.1", "001122334455"),
        station("@SUM(A1:A9)", "pc2", "10.0.0.2", "001122334456"),
        station("'=já guardado", "pc3", "10.0.0.3", "001122334457"),
        station("'normal", "pc4", "10.0.0.4", "001122334458"),
        station(QLatin1Char('+') + QString(19, u'x'), "pc5", "10.0.0.5", "001122334459"),
    };
    const QByteArray csv = CsvExport::toCsv(stations);
    // Nothing a spreadsheet would evaluate: no field starts with a formula's sign.
    for (const QByteArray& line : csv.split('\n')) {
        for (const QByteArray& field : line.split(','))
            QVERIFY2(field.isEmpty() || !QByteArray("=+-@").contains(field.at(0)), line.constData());
    }
    const CsvImport::Result result = CsvImport::parse(csv);
    QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.error->reason));
    QCOMPARE(result.rows.size(), stations.size());
    for (int i = 0; i < stations.size(); ++i) {
        QCOMPARE(result.rows.at(i).station.nome, stations.at(i).nome);
        QCOMPARE(result.rows.at(i).station.host, stations.at(i).host);
    }
}

void TstCsvExport::roomsAddTheirColumnOnlyWhenThereAreAny()
{
    Station a = station("A", "a", "10.0.0.1", "001122334455");
    Station b = station("B", "b", "10.0.0.2", "001122334466");
    // No room anywhere: the four columns files always had.
    QCOMPARE(CsvExport::toCsv({ a, b }),
        QByteArray("NOME,HOST,IP,MACADRESS\r\nA,a,10.0.0.1,001122334455\r\nB,b,10.0.0.2,001122334466\r\n"));
    b.sala = QStringLiteral("Laboratório, 2");
    const QByteArray csv = CsvExport::toCsv({ a, b });
    QCOMPARE(csv,
        QByteArray("NOME,HOST,IP,MACADRESS,SALA\r\nA,a,10.0.0.1,001122334455,\r\n"
                   "B,b,10.0.0.2,001122334466,\"Laboratório, 2\"\r\n"));
    const CsvImport::Result result = CsvImport::parse(csv);
    QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.error->reason));
    QCOMPARE(result.rows.at(0).station.sala, QString());
    QCOMPARE(result.rows.at(1).station.sala, b.sala);
}

QTEST_GUILESS_MAIN(TstCsvExport)
#include "tst_csvexport.moc"
