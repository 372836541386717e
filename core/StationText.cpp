// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/StationText.h"

#include <QChar>
#include <QSet>

namespace {

bool changesDirection(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F
        || c == 0x061C;
}

// Letters and symbols that draw nothing: fonts show them as blanks of no width or as empty boxes.
// Variation selectors only choose how the character before them is drawn, so a name with one reads
// as the name without it.
bool isBlankLetter(char32_t c)
{
    return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x034F || c == 0x2800
        || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x180B && c <= 0x180F)
        || c == 0xFFFC;
}

// A character that has a plain form it stands for (fullwidth "１" for "1", the ligature "ﬁ" for "fi",
// "²" for "2"): each reads as that form, so a name holds the plain one.
bool isSpecialForm(char32_t c)
{
    // The ordinal indicators are Portuguese writing ("1º andar", "2ª sala"), not a disguise.
    if (c < 0xA0 || c == 0xAA || c == 0xBA)
        return false;
    const QString one = QString::fromUcs4(&c, 1);
    return one.normalized(QString::NormalizationForm_KC) != one.normalized(QString::NormalizationForm_C);
}

// Scripts that go together in one name, as writing mixes them: Japanese (Han with both kanas),
// Chinese with Bopomofo, Korean with Han, any of them with Latin. Any other pair is a look-alike
// waiting to happen (a Cyrillic "А" among Latin letters).
bool scriptsGoTogether(const QSet<int>& scripts)
{
    if (scripts.size() <= 1)
        return true;
    static const QSet<int> kGroups[] = {
        { QChar::Script_Latin, QChar::Script_Han, QChar::Script_Hiragana, QChar::Script_Katakana },
        { QChar::Script_Latin, QChar::Script_Han, QChar::Script_Bopomofo },
        { QChar::Script_Latin, QChar::Script_Han, QChar::Script_Hangul },
    };
    for (const QSet<int>& group : kGroups) {
        if (group.contains(scripts))
            return true;
    }
    return false;
}

bool isHostNameCharacter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

StationText::Fault faultOf(char32_t c, bool loneSurrogate)
{
    if (loneSurrogate)
        return StationText::Fault::Invisible;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return StationText::Fault::Control;
    case QChar::Other_Format:
        return changesDirection(c) ? StationText::Fault::Direction : StationText::Fault::Invisible;
    case QChar::Separator_Space:
        return c == ' ' ? StationText::Fault::None : StationText::Fault::OddSpace;
    default:
        return isBlankLetter(c) ? StationText::Fault::Invisible : StationText::Fault::None;
    }
}

} // namespace

StationText::Finding StationText::check(const QString& text, Kind kind)
{
    int position = 0;
    QSet<int> scripts;
    for (qsizetype i = 0; i < text.size(); ++i) {
        ++position;
        char32_t c = text.at(i).unicode();
        bool loneSurrogate = false;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            loneSurrogate = true;
        }
        Fault fault = faultOf(c, loneSurrogate);
        if (fault == Fault::None && kind == Kind::HostName && !isHostNameCharacter(c))
            fault = Fault::NotHostName;
        if (fault == Fault::None && isSpecialForm(c))
            fault = Fault::SpecialForm;
        if (fault == Fault::None) {
            // Digits, punctuation and combining accents belong to every script.
            const QChar::Script script = QChar::script(c);
            if (script != QChar::Script_Common && script != QChar::Script_Inherited
                && script != QChar::Script_Unknown) {
                scripts.insert(script);
                if (!scriptsGoTogether(scripts))
                    fault = Fault::MixedScripts;
            }
        }
        if (fault != Fault::None)
            return Finding { fault, c, position };
    }
    return Finding {};
}

QString StationText::problem(const QString& field, const QString& text, Kind kind)
{
    const Finding found = check(text, kind);
    if (found.ok())
        return QString();
    const QString where
        = QStringLiteral("U+%1 na posição %2")
              .arg(QString::number(uint(found.character), 16).toUpper().rightJustified(4, u'0'))
              .arg(found.position);
    switch (found.fault) {
    case Fault::Control:
        return QStringLiteral("o campo %1 contém caracteres de controle (%2)").arg(field, where);
    case Fault::Direction:
        return QStringLiteral("o campo %1 contém caracteres que mudam a direção do texto (%2)")
            .arg(field, where);
    case Fault::Invisible:
        return QStringLiteral("o campo %1 contém caracteres invisíveis (%2)").arg(field, where);
    case Fault::OddSpace:
        return QStringLiteral("o campo %1 contém um espaço diferente do comum (%2); use o espaço comum")
            .arg(field, where);
    case Fault::NotHostName:
        return QStringLiteral("o campo %1 só aceita letras sem acento, dígitos, \"-\" e \".\", como um nome "
                              "de host: \"%2\" (%3) "
                              "não serve")
            .arg(field, QString::fromUcs4(&found.character, 1), where);
    case Fault::MixedScripts:
        return QStringLiteral("o campo %1 mistura letras de escritas diferentes, que se confundem umas com "
                              "as outras (%2)")
            .arg(field, where);
    case Fault::SpecialForm:
        return QStringLiteral("o campo %1 contém uma forma especial de um caractere (%2); use o caractere "
                              "comum")
            .arg(field, where);
    case Fault::None:
        break;
    }
    return QString();
}

QString StationText::windowProblem(const QString& nome, const QString& host)
{
    QString text = problem(QStringLiteral("NOME"), nome, Kind::Name);
    if (text.isEmpty())
        text = problem(QStringLiteral("HOST"), host, Kind::HostName);
    if (text.isEmpty())
        return text;
    text[0] = text.at(0).toUpper();
    return text + QLatin1Char('!');
}
