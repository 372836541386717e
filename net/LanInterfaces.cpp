// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/LanInterfaces.h"

#include <QNetworkAddressEntry>
#include <QNetworkInterface>

namespace {

quint32 maskOf(int prefixLength)
{
    return prefixLength <= 0 ? 0u : prefixLength >= 32 ? ~0u : ~0u << (32 - prefixLength);
}

} // namespace

bool LanInterface::holds(const QHostAddress& address) const
{
    for (const LanAddress& entry : addresses) {
        if (entry.address.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}

QList<LanInterface> LanInterfaces::list()
{
    QList<LanInterface> found;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : all) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::CanBroadcast)
            || (flags & QNetworkInterface::IsLoopBack))
            continue;
        LanInterface lan;
        lan.name = interface.name();
        lan.index = interface.index();
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            LanAddress address;
            address.address = entry.ip();
            address.prefixLength = entry.prefixLength();
            // An address set without "brd" has no broadcast of its own, yet the system still
            // takes the subnet's last address as one: that is the one to aim at.
            address.broadcast = entry.broadcast().protocol() == QAbstractSocket::IPv4Protocol
                ? entry.broadcast()
                : directedBroadcast(entry.ip(), entry.prefixLength());
            lan.addresses.append(address);
        }
        if (!lan.addresses.isEmpty())
            found.append(lan);
    }
    return found;
}

const LanInterface* LanInterfaces::holding(const QList<LanInterface>& interfaces, const QHostAddress& address)
{
    for (const LanInterface& lan : interfaces) {
        if (lan.holds(address))
            return &lan;
    }
    return nullptr;
}

QHostAddress LanInterfaces::directedBroadcast(const QHostAddress& address, int prefixLength)
{
    bool isIpv4 = false;
    const quint32 value = address.toIPv4Address(&isIpv4);
    if (!isIpv4 || prefixLength < 1 || prefixLength > 30)
        return QHostAddress();
    return QHostAddress(value | ~maskOf(prefixLength));
}

bool LanInterfaces::sameSubnet(const QHostAddress& a, const QHostAddress& b, int prefixLength)
{
    bool aIsIpv4 = false;
    bool bIsIpv4 = false;
    const quint32 first = a.toIPv4Address(&aIsIpv4);
    const quint32 second = b.toIPv4Address(&bIsIpv4);
    if (!aIsIpv4 || !bIsIpv4 || prefixLength < 0 || prefixLength > 32)
        return false;
    return (first & maskOf(prefixLength)) == (second & maskOf(prefixLength));
}
