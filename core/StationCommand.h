// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The commands an operator gives a station, as one table: the word on the agent link, the pop-up
// item, the log line's beginning and whether another console can carry it out. A new command is a
// row here and its handler in the console service.

#include <QByteArray>
#include <QList>
#include <QString>

struct StationCommand
{
    enum Id { Ligar, Reiniciar, Desligar, CapturarMac };

    Id id;
    // The protocol word (core/Protocol.h); for Ligar the agent relay's word, whose digits follow it.
    const char* word;
    // The pop-up item: its object name, text and picture.
    const char* action;
    const char* menuText;
    const char* icon;
    // The verb of the confirmation for several stations ("Reiniciar 12 estações?").
    const char* verb;
    // Every log line of the command begins with this ("Reiniciar Estação - ").
    const char* logBegin;
    // Whether a console whose agents or LAN hold the station can be handed it.
    bool routable;
    // Whether the station's own agent carries it out (Ligar goes out as a magic packet instead).
    bool byAgent;

    QByteArray bytes() const { return QByteArray(word); }
    QString text() const { return QString::fromUtf8(menuText); }
    QString verbText() const { return QString::fromUtf8(verb); }
    QString logText() const { return QString::fromUtf8(logBegin); }

    // Every command, in the pop-up's order.
    static const QList<StationCommand>& all();
    static const StationCommand& of(Id id);
    // The command whose word this is exactly; nullptr for none.
    static const StationCommand* byWord(const QString& word);
};
