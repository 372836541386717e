// SPDX-License-Identifier: GPL-3.0-or-later
// Which characters a station's name and host name may hold, and what the refusal says.

#include "core/StationText.h"

#include <QtTest>

Q_DECLARE_METATYPE(StationText::Fault)
Q_DECLARE_METATYPE(StationText::Kind)

class TstStationText : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void problemNamesTheFieldTheCharacterAndWhere_data();
    void problemNamesTheFieldTheCharacterAndWhere();
};

void TstStationText::check_data()
{
    using Fault = StationText::Fault;
    using Kind = StationText::Kind;
    QTest::addColumn<QString>("text");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("position");

    const Kind name = Kind::Name;
    const Kind host = Kind::HostName;
    QTest::newRow("plain name") << QStringLiteral("SALA 01") << name << Fault::None << 0;
    QTest::newRow("accents and punctuation")
        << QStringLiteral("Recepção, D'Ávila (1º)") << name << Fault::None << 0;
    QTest::newRow("emoji, two code units") << QStringLiteral("Sala \U0001F600") << name << Fault::None << 0;
    QTest::newRow("empty") << QString() << name << Fault::None << 0;
    // Look-alikes: each reads as "SALA01" and is not.
    QTest::newRow("cyrillic A among latin")
        << QStringLiteral("S\u0410LA01") << name << Fault::MixedScripts << 2;
    QTest::newRow("greek omicron among latin")
        << QStringLiteral("SALA\u039F1") << name << Fault::MixedScripts << 5;
    QTest::newRow("variation selector") << QStringLiteral("SALA01\uFE0F") << name << Fault::Invisible << 7;
    QTest::newRow("braille blank") << QStringLiteral("SALA01\u2800") << name << Fault::Invisible << 7;
    QTest::newRow("fullwidth one") << QStringLiteral("SALA0\uFF11") << name << Fault::SpecialForm << 6;
    QTest::newRow("ligature") << QStringLiteral("O\uFB01ce") << name << Fault::SpecialForm << 2;
    QTest::newRow("supplementary variation selector")
        << QStringLiteral("SALA\U000E0100") << name << Fault::Invisible << 5;
    // Names as they are written stay valid: Portuguese accents (precomposed or combining), ordinals,
    // one other script alone, Japanese mixing its scripts with Latin.
    QTest::newRow("portuguese accents")
        << QStringLiteral("Coordenação Pedagógica, 2ª Sala, Açaí Não Água Ônibus Útil") << name << Fault::None
        << 0;
    QTest::newRow("combining acute") << QStringLiteral("Jose\u0301") << name << Fault::None << 0;
    QTest::newRow("all cyrillic") << QStringLiteral("\u0421\u0410\u041B\u0410 01") << name << Fault::None
                                  << 0;
    QTest::newRow("all greek") << QStringLiteral("\u0393\u03C1\u03B1\u03C6\u03B5\u03AF\u03BF 3") << name
                               << Fault::None << 0;
    QTest::newRow("japanese with latin")
        << QStringLiteral("PC \u6771\u4EAC\u30AA\u30D5\u30A3\u30B9\u3067\u3059") << name << Fault::None << 0;

    QTest::newRow("tab") << QStringLiteral("a\tb") << name << Fault::Control << 2;
    QTest::newRow("NUL") << QString(QChar(0)) << name << Fault::Control << 1;
    QTest::newRow("DEL") << QStringLiteral("a\x7F") << name << Fault::Control << 2;
    QTest::newRow("C1 control") << QStringLiteral("a\u0085") << name << Fault::Control << 2;
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << name << Fault::Control << 2;
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << name << Fault::Control << 2;

    QTest::newRow("right-to-left override")
        << QStringLiteral("SALA\u202E10") << name << Fault::Direction << 5;
    QTest::newRow("left-to-right embedding") << QStringLiteral("\u202Aa") << name << Fault::Direction << 1;
    QTest::newRow("pop directional formatting") << QStringLiteral("a\u202C") << name << Fault::Direction << 2;
    QTest::newRow("first strong isolate") << QStringLiteral("a\u2068b") << name << Fault::Direction << 2;
    QTest::newRow("right-to-left mark") << QStringLiteral("a\u200Fb") << name << Fault::Direction << 2;
    QTest::newRow("arabic letter mark") << QStringLiteral("a\u061Cb") << name << Fault::Direction << 2;

    QTest::newRow("zero-width space") << QStringLiteral("SALA\u200B01") << name << Fault::Invisible << 5;
    QTest::newRow("zero-width joiner") << QStringLiteral("a\u200Db") << name << Fault::Invisible << 2;
    QTest::newRow("word joiner") << QStringLiteral("a\u2060b") << name << Fault::Invisible << 2;
    QTest::newRow("soft hyphen") << QStringLiteral("a\u00ADb") << name << Fault::Invisible << 2;
    QTest::newRow("byte-order mark") << QStringLiteral("\uFEFFa") << name << Fault::Invisible << 1;
    QTest::newRow("tag character, after an emoji")
        << QStringLiteral("\U0001F600\U000E0041") << name << Fault::Invisible << 2;
    QTest::newRow("hangul filler") << QStringLiteral("a\u3164") << name << Fault::Invisible << 2;
    QTest::newRow("combining grapheme joiner") << QStringLiteral("a\u034Fb") << name << Fault::Invisible << 2;
    QTest::newRow("lone high surrogate")
        << QString(QChar(0xD83D)) + QLatin1Char('a') << name << Fault::Invisible << 1;
    QTest::newRow("lone low surrogate")
        << QLatin1Char('a') + QString(QChar(0xDE00)) << name << Fault::Invisible << 2;

    QTest::newRow("no-break space") << QStringLiteral("SALA\u00A001") << name << Fault::OddSpace << 5;
    QTest::newRow("ideographic space") << QStringLiteral("a\u3000") << name << Fault::OddSpace << 2;
    QTest::newRow("en space") << QStringLiteral("a\u2002") << name << Fault::OddSpace << 2;

    QTest::newRow("host name") << QStringLiteral("pc-sala01.escritorio.local") << host << Fault::None << 0;
    QTest::newRow("host in capitals") << QStringLiteral("PC-SALA01") << host << Fault::None << 0;
    QTest::newRow("host with a blank") << QStringLiteral("pc sala") << host << Fault::NotHostName << 3;
    QTest::newRow("host with an underscore") << QStringLiteral("pc_sala") << host << Fault::NotHostName << 3;
    QTest::newRow("host with an accent") << QStringLiteral("recepção") << host << Fault::NotHostName << 6;
    QTest::newRow("host in cyrillic") << QStringLiteral("p\u0441") << host << Fault::NotHostName << 2;
    QTest::newRow("host with a formula")
        << QStringLiteral("=HYPERLINK(1)") << host << Fault::NotHostName << 1;
    QTest::newRow("host with a zero-width space")
        << QStringLiteral("pc\u200B") << host << Fault::Invisible << 3;
    QTest::newRow("host with an override") << QStringLiteral("\u202Epc") << host << Fault::Direction << 1;
}

void TstStationText::check()
{
    QFETCH(QString, text);
    QFETCH(StationText::Kind, kind);
    QFETCH(StationText::Fault, fault);
    QFETCH(int, position);
    const StationText::Finding found = StationText::check(text, kind);
    QCOMPARE(found.fault, fault);
    QCOMPARE(found.position, position);
    QCOMPARE(found.ok(), fault == StationText::Fault::None);
    QCOMPARE(StationText::problem(QStringLiteral("NOME"), text, kind).isEmpty(), found.ok());
}

void TstStationText::problemNamesTheFieldTheCharacterAndWhere_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<StationText::Kind>("kind");
    QTest::addColumn<QString>("problem");
    QTest::newRow("control") << "NOME"
                             << "a\nb" << StationText::Kind::Name
                             << "o campo NOME contém caracteres de controle (U+000A na posição 2)";
    QTest::newRow("override")
        << "NOME"
        << "SALA\u202E01" << StationText::Kind::Name
        << "o campo NOME contém caracteres que mudam a direção do texto (U+202E na posição 5)";
    QTest::newRow("zero-width") << "HOST"
                                << "pc\u200B" << StationText::Kind::HostName
                                << "o campo HOST contém caracteres invisíveis (U+200B na posição 3)";
    QTest::newRow("tag, beyond 16 bits")
        << "NOME"
        << "\U000E0001" << StationText::Kind::Name
        << "o campo NOME contém caracteres invisíveis (U+E0001 na posição 1)";
    QTest::newRow("no-break space")
        << "NOME"
        << "a\u00A0b" << StationText::Kind::Name
        << "o campo NOME contém um espaço diferente do comum (U+00A0 na posição 2); use o espaço comum";
    QTest::newRow("variation selector") << "NOME"
                                        << "SALA01\uFE0F" << StationText::Kind::Name
                                        << "o campo NOME contém caracteres invisíveis (U+FE0F na posição 7)";
    QTest::newRow("mixed scripts")
        << "NOME"
        << "S\u0410LA01" << StationText::Kind::Name
        << "o campo NOME mistura letras de escritas diferentes, que se confundem umas com as outras (U+0410 "
           "na posição 2)";
    QTest::newRow("special form") << "NOME"
                                  << "SALA0\uFF11" << StationText::Kind::Name
                                  << "o campo NOME contém uma forma especial de um caractere (U+FF11 na "
                                     "posição 6); use o caractere comum";
    QTest::newRow("host")
        << "HOST"
        << "pc_1" << StationText::Kind::HostName
        << "o campo HOST só aceita letras sem acento, dígitos, \"-\" e \".\", como um nome de "
           "host: \"_\" (U+005F na posição 3) não serve";
}

void TstStationText::problemNamesTheFieldTheCharacterAndWhere()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(StationText::Kind, kind);
    QFETCH(QString, problem);
    QCOMPARE(StationText::problem(field, text, kind), problem);
}

QTEST_GUILESS_MAIN(TstStationText)
#include "tst_stationtext.moc"
