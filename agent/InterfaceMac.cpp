#include "agent/InterfaceMac.h"

#include <QNetworkInterface>

namespace {

QHostAddress plainIpv4(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok); // also unwraps ::ffff:a.b.c.d
    return ok ? QHostAddress(v4) : address;
}

} // namespace

QString InterfaceMac::fromHardwareAddress(const QString& hardwareAddress)
{
    QString digits;
    for (const QChar c : hardwareAddress) {
        if (c == QLatin1Char(':') || c == QLatin1Char('-'))
            continue;
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return zeroMac();
        digits.append(c.toUpper());
    }
    if (digits.size() != 12)
        return zeroMac();
    return digits;
}

InterfaceMac::Result InterfaceMac::forLocalAddress(const QHostAddress& localAddress)
{
    const QHostAddress local = plainIpv4(localAddress);
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();

    for (const QNetworkInterface& interface : interfaces) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (plainIpv4(entry.ip()) == local)
                return { fromHardwareAddress(interface.hardwareAddress()), interface.name() };
        }
    }
    for (const QNetworkInterface& interface : interfaces) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = plainIpv4(entry.ip());
            if (ip.protocol() == local.protocol() && entry.prefixLength() > 0
                && local.isInSubnet(ip, entry.prefixLength()))
                return { fromHardwareAddress(interface.hardwareAddress()), interface.name() };
        }
    }
    return { zeroMac(), QString() };
}
