// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which characters a station's name and host name may hold, so two stations never look alike and differ.

#include <QString>

class StationText
{
public:
    // A name is free text; a host name keeps to letters without accents, digits, '-' and '.'.
    enum class Kind { Name, HostName };
    enum class Fault {
        None,
        Control,
        Direction,
        Invisible,
        OddSpace,
        NotHostName,
        MixedScripts,
        SpecialForm
    };

    struct Finding
    {
        Fault fault = Fault::None;
        char32_t character = 0;
        int position = 0; // 1-based, in characters
        bool ok() const { return fault == Fault::None; }
    };

    // The first character of text that a field of that kind may not hold. Refused in
    // every field: control characters (C0, DEL, C1), line and paragraph separators,
    // characters that change the direction of the text (embeddings, overrides,
    // isolates, marks), other invisible ones (zero-width spaces and joiners, word joiner,
    // soft hyphen, byte-order mark, fillers and every other format character), lone
    // surrogates, and spaces other than the plain one; variation selectors and symbols that draw
    // nothing (the braille blank); letters of scripts that do not go together in one name (a Cyrillic
    // letter among Latin ones), and the special forms of a character (fullwidth digits and letters,
    // ligatures, superscripts), each of which reads as a common character it is not.
    static Finding check(const QString& text, Kind kind);

    // Empty when text is fine; otherwise why not, naming the field, in lower case so it
    // can follow "linha N: " ("o campo NOME contém caracteres invisíveis (U+200B na posição 5)").
    static QString problem(const QString& field, const QString& text, Kind kind);

    // A station's NOME and HOST together, as a sentence for a box: empty when both are fine,
    // otherwise the first problem ("O campo HOST ... não serve!").
    static QString windowProblem(const QString& nome, const QString& host);
};
