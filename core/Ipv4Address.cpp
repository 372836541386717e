// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Ipv4Address.h"

#include <QStringList>

bool Ipv4Address::isValid(const QString& text)
{
    // The agent link compares peer addresses as dotted text, so only the one canonical
    // spelling of an address may enter the register.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        if (part.size() > 1 && part.at(0) == QLatin1Char('0'))
            return false;
        int value = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            return false;
    }
    return true;
}
