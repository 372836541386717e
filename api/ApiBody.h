// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The JSON bodies the HTTP API takes, read without a register or a socket (the fuzz target drives them).

#include <QByteArray>
#include <QString>
#include <QStringList>

class ApiBody
{
public:
    // The most stations one posted list may name.
    static constexpr int kMaxNames = 5000;

    struct Names
    {
        QStringList names; // in the order given, repeats dropped
        QString error; // empty when the body was good: else why not, for a 400
    };
    // {"estacoes": ["NOME", ...]}: a JSON object with a non-empty array of non-empty texts.
    static Names stationNames(const QByteArray& body);
};
