// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How wide the text fields of estacoes are, and how a text is measured and cut to a width. Both the
// store, which cuts what it writes, and the key rules, which compare texts as they would be stored,
// need them, so they live below both.

#include <QString>

class FieldWidths
{
public:
    static constexpr int kNome = 20;
    static constexpr int kHost = 50;
    static constexpr int kIp = 15;
    static constexpr int kMacAdress = 50;
    // The room (SALA), a column older registers lack until a station is given one.
    static constexpr int kSala = 30;

    // Widths count characters (code points), so a cut never splits a character in two.
    static int textWidth(const QString& text);
    static QString cutToWidth(const QString& text, int width);
};
