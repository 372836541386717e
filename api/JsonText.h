// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// JSON written straight as text, for the one answer that grows with the register (the station list): going
// through QJsonObject builds and frees a tree of every station at each call, several times the cost of the
// text itself at 10,000 stations.

#include <QByteArray>
#include <QString>

class JsonText
{
public:
    // Appends text as a JSON string, quotes included, in UTF-8 (", \ and control characters escaped).
    static void appendString(QByteArray& out, const QString& text);
    // Appends "key":"value".
    static void appendMember(QByteArray& out, const char* key, const QString& value);
    static void appendMember(QByteArray& out, const char* key, int value);
};
