// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/CsvImport.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

const QByteArray kHeader = "NOME,HOST,IP,MACADRESS\n";

} // namespace

class TstCsvImport : public QObject
{
    Q_OBJECT

private slots:
    void readsWellFormedFiles_data();
    void readsWellFormedFiles();
    void quotedAndUnquotedFields();
    void widthsCountCharactersNotBytes();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void aBadLineAfterGoodOnesGivesNoRows();
    void releasingReadsALargeFileTheSame();
    void arbitraryBytesNeverBreakTheReader();
    void windows1252IsReadWhenNamed();
    void encodingNames_data();
    void encodingNames();
    void roomColumnIsOptional_data();
    void roomColumnIsOptional();
};

void TstCsvImport::readsWellFormedFiles_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("lines");

    QTest::newRow("LF") << QByteArray(kHeader + "A,a,10.0.0.1,001122334455\nB,b,10.0.0.2,001122334466\n")
                        << QStringList { "A", "B" } << QList<int> { 2, 3 };
    QTest::newRow("CRLF, no final line end")
        << QByteArray("NOME,HOST,IP,MACADRESS\r\nA,a,10.0.0.1,001122334455\r\nB,b,10.0.0.2,001122334466")
        << QStringList { "A", "B" } << QList<int> { 2, 3 };
    QTest::newRow("header in other case, with blanks and quotes")
        << QByteArray(" nome ,\"Host\", ip,MacAdress \nA,a,10.0.0.1,001122334455\n") << QStringList { "A" }
        << QList<int> { 2 };
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF" + kHeader + "A,a,10.0.0.1,001122334455\n")
                                     << QStringList { "A" } << QList<int> { 2 };
    QTest::newRow("blank lines count for the line numbers")
        << QByteArray(kHeader + "\nA,a,10.0.0.1,001122334455\r\n\r\n\nB,b,10.0.0.2,001122334466\n\n")
        << QStringList { "A", "B" } << QList<int> { 3, 6 };
    QTest::newRow("header only") << kHeader << QStringList {} << QList<int> {};
    // As a spreadsheet in Portuguese saves: the comma is the decimal mark there.
    QTest::newRow("semicolons") << QByteArray(
        "NOME;HOST;IP;MACADRESS\r\nSala 1, fundos;pc1;10.0.0.1;00:11:22:33:44:55\r\n"
        "\"a;b\";pc2;10.0.0.2;001122334466\r\n")
                                << QStringList { "Sala 1, fundos", "a;b" } << QList<int> { 2, 3 };
    QTest::newRow("semicolons after blank lines and a byte order mark")
        << QByteArray("\xEF\xBB\xBF\r\n\nnome ; host ; ip ; macadress\nA;a;10.0.0.1;001122334455\n")
        << QStringList { "A" } << QList<int> { 4 };
    QTest::newRow("semicolon inside a comma file")
        << QByteArray(kHeader + "a;b,a,10.0.0.1,001122334455\n") << QStringList { "a;b" } << QList<int> { 2 };
}

void TstCsvImport::readsWellFormedFiles()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, lines);

    const CsvImport::Result result = CsvImport::parse(csv);
    QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.error->reason));
    QCOMPARE(result.rows.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(result.rows.at(i).station.nome, names.at(i));
        QCOMPARE(result.rows.at(i).line, lines.at(i));
        QCOMPARE(result.rows.at(i).station.del, QStringLiteral("N"));
    }
}

void TstCsvImport::quotedAndUnquotedFields()
{
    const QByteArray csv = kHeader
        + "\"Sala 1, \"\"um\"\"\",\"pc-um\",10.0.0.1,00:11:22:33:44:55\n"
          "\"  espaços  \"  ,  recepcao ,  10.0.0.2 ,aa-bb-cc-dd-ee-ff\n"
          "D'Ávila,oneil,\"10.0.0.3\",\" 0011223344AA \"\n";
    const CsvImport::Result result = CsvImport::parse(csv);
    QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.error->reason));
    QCOMPARE(result.rows.size(), 3);

    const Station& first = result.rows.at(0).station;
    QCOMPARE(first.nome, QStringLiteral("Sala 1, \"um\""));
    QCOMPARE(first.host, QStringLiteral("pc-um"));
    QCOMPARE(first.ip, QStringLiteral("10.0.0.1"));
    QCOMPARE(first.macAdress, QStringLiteral("001122334455"));

    // Unquoted fields lose their surrounding blanks, quoted ones keep what is inside the quotes.
    const Station& second = result.rows.at(1).station;
    QCOMPARE(second.nome, QStringLiteral("  espaços  "));
    QCOMPARE(second.host, QStringLiteral("recepcao"));
    QCOMPARE(second.ip, QStringLiteral("10.0.0.2"));
    QCOMPARE(second.macAdress, QStringLiteral("AABBCCDDEEFF"));

    const Station& third = result.rows.at(2).station;
    QCOMPARE(third.nome, QStringLiteral("D'Ávila"));
    QCOMPARE(third.host, QStringLiteral("oneil"));
    QCOMPARE(third.macAdress, QStringLiteral("0011223344AA"));
}

void TstCsvImport::widthsCountCharactersNotBytes()
{
    // 20 accented letters are 40 bytes of UTF-8 and still fit the name.
    const QString twenty = QString(20, QChar(0x00C7));
    CsvImport::Result result = CsvImport::parse(kHeader + twenty.toUtf8() + ",h,10.0.0.1,001122334455\n");
    QVERIFY(result.ok());
    QCOMPARE(result.rows.at(0).station.nome, twenty);

    const QByteArray host50(50, 'h');
    result = CsvImport::parse(kHeader + "A," + host50 + ",10.0.0.1,001122334455\n");
    QVERIFY(result.ok());
    QCOMPARE(result.rows.at(0).station.host, QString::fromLatin1(host50));
}

void TstCsvImport::refusesBadFiles_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");

    const QByteArray good = "A,a,10.0.0.1,001122334455\n";
    QTest::newRow("empty file") << QByteArray() << 1 << "cabeçalho";
    QTest::newRow("only blank lines") << QByteArray("\n\r\n") << 1 << "cabeçalho";
    QTest::newRow("no header") << good << 1 << "cabeçalho";
    QTest::newRow("header lacks a column") << QByteArray("NOME,HOST,IP\n") << 1 << "cabeçalho";
    QTest::newRow("header in other order") << QByteArray("HOST,NOME,IP,MACADRESS\n") << 1 << "cabeçalho";
    QTest::newRow("header with a fifth column")
        << QByteArray("NOME,HOST,IP,MACADRESS,DEL\n") << 1 << "cabeçalho";
    QTest::newRow("semicolons and a comma") << QByteArray("NOME;HOST,IP;MACADRESS\n") << 1
                                            << "o cabeçalho deve ser NOME,HOST,IP,MACADRESS (ou "
                                               "NOME;HOST;IP;MACADRESS)";
    QTest::newRow("comma record in a semicolon file")
        << QByteArray("NOME;HOST;IP;MACADRESS\nA,a,10.0.0.1,001122334455\n") << 2 << "4 campos";

    QTest::newRow("three fields") << QByteArray(kHeader + good + "B,b,10.0.0.2\n") << 3 << "4 campos";
    QTest::newRow("five fields") << QByteArray(kHeader + good + "B,b,10.0.0.2,001122334466,\n") << 3
                                 << "4 campos";
    QTest::newRow("a line of blanks") << QByteArray(kHeader + "   \n") << 2 << "4 campos";
    QTest::newRow("empty NOME") << QByteArray(kHeader + ",a,10.0.0.1,001122334455\n") << 2
                                << "NOME está vazio";
    QTest::newRow("empty HOST") << QByteArray(kHeader + "A,,10.0.0.1,001122334455\n") << 2
                                << "HOST está vazio";
    QTest::newRow("empty IP") << QByteArray(kHeader + "A,a,\"\",001122334455\n") << 2 << "IP está vazio";
    QTest::newRow("empty MACADRESS") << QByteArray(kHeader + "A,a,10.0.0.1,\n") << 2
                                     << "MACADRESS está vazio";
    QTest::newRow("NOME of blanks only")
        << QByteArray(kHeader + "\"   \",a,10.0.0.1,001122334455\n") << 2 << "NOME está vazio";

    QTest::newRow("NOME of 21") << QByteArray(kHeader + QByteArray(21, 'n') + ",a,10.0.0.1,001122334455\n")
                                << 2 << "NOME é longo demais: 21 caracteres, o máximo é 20";
    QTest::newRow("HOST of 51") << QByteArray(
        kHeader + "A," + QByteArray(51, 'h') + ",10.0.0.1,001122334455\n")
                                << 2 << "HOST é longo demais";
    QTest::newRow("IP of 16") << QByteArray(kHeader + "A,a,100.100.100.1000,001122334455\n") << 2
                              << "IP é longo demais";

    QTest::newRow("IP out of range") << QByteArray(kHeader + good + "C,c,10.0.0.300,001122334477\n") << 3
                                     << "IP inválido: \"10.0.0.300\"";
    QTest::newRow("IP with a leading zero")
        << QByteArray(kHeader + "A,a,10.0.0.01,001122334455\n") << 2 << "IP inválido: \"10.0.0.01\"";
    QTest::newRow("IP with three parts")
        << QByteArray(kHeader + good + "B,b,10.0.2,001122334466\n") << 3 << "IP inválido";
    QTest::newRow("IP with blanks inside quotes")
        << QByteArray(kHeader + "A,a,\" 10.0.0.1\",001122334455\n") << 2 << "IP inválido";
    QTest::newRow("MAC too short") << QByteArray(kHeader + "A,a,10.0.0.1,0011223344\n") << 2
                                   << "MACADRESS inválido: \"0011223344\"";
    QTest::newRow("MAC not hexadecimal")
        << QByteArray(kHeader + "A,a,10.0.0.1,00112233445G\n") << 2 << "MACADRESS inválido";
    QTest::newRow("MAC with mixed separators")
        << QByteArray(kHeader + "A,a,10.0.0.1,00:11-22:33:44:55\n") << 2 << "MACADRESS inválido";

    QTest::newRow("NOME twice, other case")
        << QByteArray(kHeader + "SALA01,a,10.0.0.1,001122334455\nsala01,b,10.0.0.2,001122334466\n") << 3
        << "NOME \"sala01\" repetido no arquivo (já está na linha 2)";
    QTest::newRow("accented NOME twice, other case")
        << QByteArray(kHeader + "ESTAÇÃO,a,10.0.0.1,001122334455\nestação,b,10.0.0.2,001122334466\n") << 3
        << "NOME \"estação\" repetido";
    QTest::newRow("HOST twice") << QByteArray(
        kHeader + "A,pc,10.0.0.1,001122334455\n\nB,PC,10.0.0.2,001122334466\n")
                                << 4 << "HOST \"PC\" repetido no arquivo (já está na linha 2)";
    QTest::newRow("IP twice") << QByteArray(
        kHeader + "A,a,10.0.0.1,001122334455\nB,b,10.0.0.1,001122334466\n")
                              << 3 << "IP \"10.0.0.1\" repetido";
    QTest::newRow("MAC twice in other notation")
        << QByteArray(kHeader + "A,a,10.0.0.1,001122334455\nB,b,10.0.0.2,00-11-22-33-44-55\n") << 3
        << "MACADRESS \"00-11-22-33-44-55\" repetido";

    QTest::newRow("a repeat comes before a later bad line")
        << QByteArray(
               kHeader + good + "B,b,10.0.0.2,001122334466\nC,A,10.0.0.3,001122334477\nD,d,10.0.0.300,x\n")
        << 4 << "HOST \"A\" repetido no arquivo (já está na linha 2)";
    QTest::newRow("a bad line comes before a later repeat")
        << QByteArray(kHeader + good + "B,b,10.0.0.300,001122334466\nA,c,10.0.0.3,001122334477\n") << 3
        << "IP inválido";
    QTest::newRow("the earliest repeat wins, whatever its column")
        << QByteArray(kHeader + good + "B,b,10.0.0.2,00:11:22:33:44:55\nA,c,10.0.0.3,001122334477\n") << 3
        << "MACADRESS \"00:11:22:33:44:55\" repetido no arquivo (já está na linha 2)";
    QTest::newRow("on one line, the first column wins")
        << QByteArray(kHeader + good + "a,A,10.0.0.1,001122334455\n") << 3
        << "NOME \"a\" repetido no arquivo (já está na linha 2)";
    QTest::newRow("a repeat names the first line that holds it")
        << QByteArray(kHeader + good + "B,b,10.0.0.2,001122334466\nC,c,10.0.0.2,001122334477\n") << 4
        << "IP \"10.0.0.2\" repetido no arquivo (já está na linha 3)";
    QTest::newRow("quote never closed")
        << QByteArray(kHeader + good + "\"B,b,10.0.0.2,001122334466\n") << 3 << "aspas";
    QTest::newRow("text after closing quote")
        << QByteArray(kHeader + "\"A\"x,a,10.0.0.1,001122334455\n") << 2 << "depois das aspas";
    QTest::newRow("quote inside unquoted field")
        << QByteArray(kHeader + "A\"B,a,10.0.0.1,001122334455\n") << 2 << "aspas no meio";
    QTest::newRow("line break inside quotes") << QByteArray(kHeader + "\"A\nB\",a,10.0.0.1,001122334455\n")
                                              << 2 << "NOME contém caracteres de controle";
    QTest::newRow("tab inside a field") << QByteArray(kHeader + "A,\"a\tb\",10.0.0.1,001122334455\n") << 2
                                        << "HOST contém caracteres de controle";
    QTest::newRow("lone CR is no line end")
        << QByteArray(kHeader + "A,a,10.0.0.1,001122334455\rB\n") << 2 << "caracteres de controle";
    QTest::newRow("NUL byte") << QByteArray(kHeader + QByteArray("A\0B,a,10.0.0.1,001122334455\n", 27)) << 2
                              << "caracteres de controle";
    QTest::newRow("right-to-left override in NOME")
        << QByteArray(kHeader + good + "SALA\u202E01,b,10.0.0.2,001122334466\n") << 3
        << "o campo NOME contém caracteres que mudam a direção do texto (U+202E na posição 5)";
    QTest::newRow("zero-width space in NOME")
        << QByteArray(kHeader + "A\u200B,a,10.0.0.1,001122334455\n") << 2
        << "o campo NOME contém caracteres invisíveis (U+200B na posição 2)";
    QTest::newRow("zero-width space in HOST")
        << QByteArray(kHeader + "A,pc\u200B,10.0.0.1,001122334455\n") << 2
        << "o campo HOST contém caracteres invisíveis (U+200B na posição 3)";
    QTest::newRow("no-break space in NOME")
        << QByteArray(kHeader + "SALA\u00A01,a,10.0.0.1,001122334455\n") << 2
        << "o campo NOME contém um espaço diferente do comum (U+00A0 na posição 5)";
    // Each reads as "SALA01", as the line before it does.
    QTest::newRow("cyrillic A in NOME")
        << QByteArray(kHeader + "SALA01,a,10.0.0.1,001122334455\nS\u0410LA01,b,10.0.0.2,001122334466\n") << 3
        << "o campo NOME mistura letras de escritas diferentes, que se confundem umas com as outras (U+0410 "
           "na posição 2)";
    QTest::newRow("variation selector in NOME")
        << QByteArray(kHeader + "SALA01,a,10.0.0.1,001122334455\nSALA01\uFE0F,b,10.0.0.2,001122334466\n") << 3
        << "o campo NOME contém caracteres invisíveis (U+FE0F na posição 7)";
    QTest::newRow("braille blank in NOME")
        << QByteArray(kHeader + "SALA01,a,10.0.0.1,001122334455\nSALA01\u2800,b,10.0.0.2,001122334466\n") << 3
        << "o campo NOME contém caracteres invisíveis (U+2800 na posição 7)";
    QTest::newRow("greek omicron in NOME")
        << QByteArray(kHeader + "SALA01,a,10.0.0.1,001122334455\nSALA\u039F1,b,10.0.0.2,001122334466\n") << 3
        << "o campo NOME mistura letras de escritas diferentes, que se confundem umas com as outras (U+039F "
           "na posição 5)";
    QTest::newRow("fullwidth digit in NOME")
        << QByteArray(kHeader + "SALA01,a,10.0.0.1,001122334455\nSALA0\uFF11,b,10.0.0.2,001122334466\n") << 3
        << "o campo NOME contém uma forma especial de um caractere (U+FF11 na posição 6); use o caractere "
           "comum";
    QTest::newRow("letter O for digit 0 in NOME")
        << QByteArray(kHeader + "SALA01,a,10.0.0.1,001122334455\nSALAO1,b,10.0.0.2,001122334466\n") << 3
        << "NOME \"SALAO1\" repetido no arquivo (já está na linha 2)";
    QTest::newRow("letter l for digit 1 in HOST")
        << QByteArray(kHeader + "A,pc-sala01,10.0.0.1,001122334455\nB,pc-sala0l,10.0.0.2,001122334466\n") << 3
        << "HOST \"pc-sala0l\" repetido no arquivo (já está na linha 2)";
    QTest::newRow("blank inside HOST") << QByteArray(kHeader + "A,pc um,10.0.0.1,001122334455\n") << 2
                                       << "o campo HOST só aceita letras sem acento, dígitos";
    QTest::newRow("accent in HOST") << QByteArray(kHeader + "A,recepção,10.0.0.1,001122334455\n") << 2
                                    << "\"ç\" (U+00E7 na posição 6) não serve";
    QTest::newRow("formula in HOST") << QByteArray(kHeader + "A,=HYPERLINK(1),10.0.0.1,001122334455\n") << 2
                                     << "o campo HOST só aceita";
    QTest::newRow("invalid UTF-8") << QByteArray(kHeader + "Sala \xE7,a,10.0.0.1,001122334455\n") << 2
                                   << "o campo NOME não é texto UTF-8 válido: salve como CSV UTF-8 ou use "
                                      "--codificacao windows-1252";
    QTest::newRow("Windows-1252 header")
        << QByteArray("NOME,HOST,IP,MACADRESS\xA0\n") << 1
        << "o cabeçalho não é texto UTF-8 válido: salve como CSV UTF-8 ou use --codificacao windows-1252";
    QTest::newRow("line numbers after CRLF and blanks")
        << QByteArray("NOME,HOST,IP,MACADRESS\r\n\r\nA,a,10.0.0.1,001122334455\r\n\r\nB,b,10.0.0.2,xx\r\n")
        << 5 << "MACADRESS inválido";
}

void TstCsvImport::refusesBadFiles()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, line);
    QFETCH(QString, reason);

    const CsvImport::Result result = CsvImport::parse(csv);
    QVERIFY(!result.ok());
    QVERIFY(result.rows.isEmpty());
    QVERIFY2(result.error->reason.contains(reason), qPrintable(result.error->reason));
    QCOMPARE(result.error->line, line);
}

void TstCsvImport::releasingReadsALargeFileTheSame()
{
    // More than one release step of bytes, so the start of the file is gone before its end is read.
    QByteArray csv = kHeader;
    const int rows = 200000;
    for (int i = 0; i < rows; ++i)
        csv += QStringLiteral("S%1,h%1,10.%2.%3.%4,%5\n")
                   .arg(i)
                   .arg(i >> 16)
                   .arg((i >> 8) & 255)
                   .arg(i & 255)
                   .arg(QString::number(0x001122000000LL + i, 16).rightJustified(12, u'0'))
                   .toUtf8();
    QVERIFY(csv.size() > (4 << 20) + (1 << 19));
    int reread = 0;
    const auto whole = [&] {
        ++reread;
        return csv;
    };
    const CsvImport::Result kept = CsvImport::parse(csv);
    const CsvImport::Result released
        = CsvImport::parseReleasing(QByteArray(csv), CsvImport::Encoding::Utf8, whole);
    QVERIFY(kept.ok() && released.ok());
    QCOMPARE(released.rows.size(), rows);
    for (const int i : { 0, 1, rows / 2, rows - 1 }) {
        QCOMPARE(released.rows.at(i).line, kept.rows.at(i).line);
        QCOMPARE(released.rows.at(i).station.nome, kept.rows.at(i).station.nome);
        QCOMPARE(released.rows.at(i).station.macAdress, kept.rows.at(i).station.macAdress);
    }
    QCOMPARE(reread, 0);

    // A repeat at the end of the first row's MAC, written another way: the message quotes it as
    // the file has it, read again for that.
    csv += "LAST,last,11.0.0.1,00:11:22:00:00:00\n";
    const CsvImport::Result keptRepeat = CsvImport::parse(csv);
    const CsvImport::Result releasedRepeat
        = CsvImport::parseReleasing(QByteArray(csv), CsvImport::Encoding::Utf8, whole);
    QVERIFY(!releasedRepeat.ok() && releasedRepeat.rows.isEmpty());
    QCOMPARE(releasedRepeat.error->line, rows + 2);
    QCOMPARE(releasedRepeat.error->reason,
        QStringLiteral("MACADRESS \"00:11:22:00:00:00\" repetido no arquivo (já está na linha 2)"));
    QCOMPARE(releasedRepeat.error->reason, keptRepeat.error->reason);
    QCOMPARE(reread, 1);
}

void TstCsvImport::aBadLineAfterGoodOnesGivesNoRows()
{
    QByteArray csv = kHeader;
    for (int i = 1; i <= 200; ++i)
        csv += QStringLiteral("S%1,h%1,10.0.%2.%3,%4\n")
                   .arg(i)
                   .arg(i / 256)
                   .arg(i % 256)
                   .arg(QString::number(0x001122330000LL + i, 16).rightJustified(12, u'0'))
                   .toUtf8();
    CsvImport::Result result = CsvImport::parse(csv);
    QVERIFY(result.ok());
    QCOMPARE(result.rows.size(), 200);
    QCOMPARE(result.rows.last().line, 201);

    csv += "S999,h999,10.1.0.1,zz\n";
    result = CsvImport::parse(csv);
    QVERIFY(!result.ok());
    QCOMPARE(result.error->line, 202);
    QVERIFY(result.rows.isEmpty());
}

void TstCsvImport::arbitraryBytesNeverBreakTheReader()
{
    // Mutations of a good file: whatever comes out is rows or one error on a line the file has.
    const QByteArray base = kHeader + "\"A, 1\",a,10.0.0.1,00:11:22:33:44:55\r\nB,b,10.0.0.2,001122334466\n";
    const char alphabet[] = { ',', '"', '\n', '\r', ' ', 'A', '0', '\xC3', '\xA7', '\0', ':', '.' };
    QRandomGenerator random(20240611);
    for (int round = 0; round < 5000; ++round) {
        QByteArray csv = base;
        const int edits = 1 + int(random.bounded(6));
        for (int e = 0; e < edits; ++e) {
            const int at = int(random.bounded(csv.size() + 1));
            const char c = alphabet[random.bounded(int(sizeof alphabet))];
            switch (random.bounded(3)) {
            case 0:
                csv.insert(at, c);
                break;
            case 1:
                if (at < csv.size())
                    csv[at] = c;
                break;
            default:
                csv.remove(at, 1);
            }
        }
        const CsvImport::Result result = CsvImport::parse(csv);
        if (result.ok()) {
            for (const CsvImport::Row& row : result.rows)
                QVERIFY(row.station.macAdress.size() == 12);
        } else {
            QVERIFY(result.rows.isEmpty());
            QVERIFY(result.error->line >= 1);
            QVERIFY(result.error->line <= csv.count('\n') + 1);
            QVERIFY(!result.error->reason.isEmpty());
        }
    }
}

void TstCsvImport::windows1252IsReadWhenNamed()
{
    // Excel in Portuguese: semicolons, CR LF, Windows-1252 with its typographic characters.
    const QByteArray csv = "NOME;HOST;IP;MACADRESS\r\n"
                           "Recep\xE7\xE3o;pc-recepcao;10.0.0.1;001122334455\r\n"
                           "\x80 Caixa \x96 1;pc-caixa;10.0.0.2;001122334466\r\n";
    const CsvImport::Result result = CsvImport::parse(csv, CsvImport::Encoding::Windows1252);
    QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.error->reason));
    QCOMPARE(result.rows.size(), 2);
    QCOMPARE(result.rows.at(0).station.nome, QStringLiteral("Recepção"));
    QCOMPARE(result.rows.at(1).station.nome, QString::fromUtf8("\u20AC Caixa \u2013 1"));

    // Read as UTF-8, the same file says what to do.
    const CsvImport::Result asUtf8 = CsvImport::parse(csv);
    QVERIFY(!asUtf8.ok());
    QCOMPARE(asUtf8.error->line, 2);
    QVERIFY2(asUtf8.error->reason.contains(QStringLiteral("use --codificacao windows-1252")),
        qPrintable(asUtf8.error->reason));

    // The five bytes Windows-1252 leaves unassigned are control characters, refused as such.
    const CsvImport::Result unassigned = CsvImport::parse(
        QByteArray(kHeader + "Sala\x81,a,10.0.0.1,001122334455\n"), CsvImport::Encoding::Windows1252);
    QVERIFY(!unassigned.ok());
    QVERIFY2(unassigned.error->reason.contains(QStringLiteral("NOME")), qPrintable(unassigned.error->reason));
}

void TstCsvImport::encodingNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("encoding"); // -1: none
    QTest::newRow("windows-1252") << "windows-1252" << int(CsvImport::Encoding::Windows1252);
    QTest::newRow("Windows-1252") << "Windows-1252" << int(CsvImport::Encoding::Windows1252);
    QTest::newRow("cp1252") << "cp1252" << int(CsvImport::Encoding::Windows1252);
    QTest::newRow("utf-8") << "utf-8" << int(CsvImport::Encoding::Utf8);
    QTest::newRow("UTF8") << "UTF8" << int(CsvImport::Encoding::Utf8);
    QTest::newRow("latin1") << "latin1" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TstCsvImport::encodingNames()
{
    QFETCH(QString, name);
    QFETCH(int, encoding);
    const std::optional<CsvImport::Encoding> named = CsvImport::encodingNamed(name);
    QCOMPARE(named ? int(*named) : -1, encoding);
}

void TstCsvImport::roomColumnIsOptional_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("rooms"); // one a row; empty when the file is refused
    QTest::addColumn<QString>("reason");
    const QByteArray header = "NOME,HOST,IP,MACADRESS,SALA\n";
    QTest::newRow("without the column")
        << QByteArray(kHeader + "A,a,10.0.0.1,001122334455\n") << QStringList { QString() } << QString();
    QTest::newRow("rooms, one empty")
        << QByteArray(header + "A,a,10.0.0.1,001122334455,  Laboratório 1 \nB,b,10.0.0.2,001122334466,\n")
        << QStringList { QStringLiteral("Laboratório 1"), QString() } << QString();
    QTest::newRow("semicolons, any letter case")
        << QByteArray("nome;host;ip;macadress;sala\nA;a;10.0.0.1;001122334455;Sala 3\n")
        << QStringList { QStringLiteral("Sala 3") } << QString();
    QTest::newRow("room of 30") << QByteArray(
        header + "A,a,10.0.0.1,001122334455," + QByteArray(30, 's') + "\n")
                                << QStringList { QString(30, u's') } << QString();
    QTest::newRow("room of 31") << QByteArray(header + "A,a,10.0.0.1,001122334455," + QByteArray(31, 's')
        + "\n") << QStringList() << "SALA é longo demais: 31 caracteres, o máximo é 30";
    QTest::newRow("four fields under a room header")
        << QByteArray(header + "A,a,10.0.0.1,001122334455\n") << QStringList()
        << "são esperados 5 campos (NOME,HOST,IP,MACADRESS,SALA), a linha tem 4";
    QTest::newRow("invisible character in the room") << QByteArray(header
        + "A,a,10.0.0.1,001122334455,Sala\xE2\x80\x8B"
          "1\n") << QStringList() << "SALA";
    QTest::newRow("sixth column") << QByteArray("NOME,HOST,IP,MACADRESS,SALA,DEL\n") << QStringList()
                                  << "cabeçalho";
}

void TstCsvImport::roomColumnIsOptional()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, rooms);
    QFETCH(QString, reason);
    const CsvImport::Result result = CsvImport::parse(csv);
    if (!reason.isEmpty()) {
        QVERIFY(!result.ok());
        QVERIFY2(result.error->reason.contains(reason), qPrintable(result.error->reason));
        return;
    }
    QVERIFY2(result.ok(), qPrintable(result.error->reason));
    QCOMPARE(result.rows.size(), rooms.size());
    for (int i = 0; i < rooms.size(); ++i)
        QCOMPARE(result.rows.at(i).station.sala, rooms.at(i));
}

QTEST_GUILESS_MAIN(TstCsvImport)
#include "tst_csvimport.moc"
