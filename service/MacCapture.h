// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a capture of a station's MAC address ended: what the console service tells whoever shows it.

#include "core/Station.h"
#include "service/CommandOrigin.h"

#include <QString>

struct MacCapture
{
    enum class Result {
        Stored,
        Unusable, // not a single card's address (mac as given)
        HeldByOther, // another row, active or deleted, has it (holder)
        NoStation, // the row was removed meanwhile
        NoValidReply, // nothing usable within the reply time
        ConnectionClosed, // the connection ended before the reply
    };
    Result result = Result::NoValidReply;
    // The station as stored when the address was offered (its name may have changed since the request).
    Station station;
    QString mac;
    Station holder;
    // Who asked for it: a window shows only its own operator's captures.
    CommandOrigin origin;
};
