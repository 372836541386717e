// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/InterfaceMac.h"

#include "core/MacAddress.h"

#include <QNetworkInterface>

namespace {

QHostAddress plainIpv4(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok); // also unwraps ::ffff:a.b.c.d
    return ok ? QHostAddress(v4) : address;
}

} // namespace

namespace {

// The 12 digits of a six-byte address, or empty when it is not one.
QString sixBytes(const QString& hardwareAddress)
{
    QString digits;
    for (const QChar c : hardwareAddress) {
        if (c == QLatin1Char(':') || c == QLatin1Char('-'))
            continue;
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return QString();
        digits.append(c.toUpper());
    }
    return digits.size() == 12 ? digits : QString();
}

} // namespace

QString InterfaceMac::problemWith(const QString& hardwareAddress)
{
    if (hardwareAddress.isEmpty())
        return QStringLiteral("the interface has no hardware address");
    const QString digits = sixBytes(hardwareAddress);
    if (digits.isEmpty())
        return QStringLiteral("hardware address %1 is not six bytes").arg(hardwareAddress);
    if (digits == zeroMac())
        return QStringLiteral("hardware address %1 is all zero").arg(hardwareAddress);
    // A server stores only a card's own address: the zero form tells it there is none.
    if (!MacAddress::isUsableUnicast(digits))
        return QStringLiteral("hardware address %1 is a broadcast or group address").arg(hardwareAddress);
    return QString();
}

QString InterfaceMac::fromHardwareAddress(const QString& hardwareAddress)
{
    return problemWith(hardwareAddress).isEmpty() ? sixBytes(hardwareAddress) : zeroMac();
}

InterfaceMac::Result InterfaceMac::ofInterface(const QNetworkInterface& interface)
{
    const QString hardware = interface.hardwareAddress();
    return { fromHardwareAddress(hardware), interface.name(), problemWith(hardware) };
}

InterfaceMac::Result InterfaceMac::forLocalAddress(const QHostAddress& localAddress)
{
    const QHostAddress local = plainIpv4(localAddress);
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();

    for (const QNetworkInterface& interface : interfaces) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (plainIpv4(entry.ip()) == local)
                return ofInterface(interface);
        }
    }
    for (const QNetworkInterface& interface : interfaces) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = plainIpv4(entry.ip());
            if (ip.protocol() == local.protocol() && entry.prefixLength() > 0
                && local.isInSubnet(ip, entry.prefixLength()))
                return ofInterface(interface);
        }
    }
    return { zeroMac(), QString(),
        QStringLiteral("no interface holds the local address %1").arg(local.toString()) };
}
