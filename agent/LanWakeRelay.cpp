// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/LanWakeRelay.h"

#include "net/InterfaceBroadcast.h"
#include "net/LanInterfaces.h"
#include "net/MagicPacket.h"

#include <QStringList>

#include <algorithm>

QString LanWakeRelay::send(
    const QHostAddress& localAddress, const QByteArray& mac, const QByteArray& password, quint16 port)
{
    const QString what = QStringLiteral("command LIGAR %1").arg(QString::fromLatin1(mac.toHex().toUpper()));
    if (mac.size() != 6)
        return what + QStringLiteral(": not sent, the MAC address is not six bytes");

    bool isIpv4 = false;
    const QHostAddress local(localAddress.toIPv4Address(&isIpv4));
    const QList<LanInterface> interfaces = LanInterfaces::list();
    const LanInterface* lan = isIpv4 ? LanInterfaces::holding(interfaces, local) : nullptr;
    // Over loopback, or an interface that cannot broadcast, there is no LAN to wake anything on.
    if (!lan)
        return what
            + QStringLiteral(": not sent, no LAN interface carries the connection (local address %1)")
                  .arg(isIpv4 ? local.toString() : localAddress.toString());

    MacBytes bytes {};
    std::copy(mac.cbegin(), mac.cend(), reinterpret_cast<char*>(bytes.data()));
    const WakeReport report = InterfaceBroadcast::send(*lan, MagicPacket::build(bytes, password), port);
    QStringList sends;
    for (const WakeSend& send : report.sends())
        sends.append(send.sent()
                ? send.destination.toString()
                : QStringLiteral("%1 failed (%2)").arg(send.destination.toString(), send.error));
    return what
        + QStringLiteral(": %1 on %2 to port %3: %4")
              .arg(report.anySent() ? QStringLiteral("sent") : QStringLiteral("not sent"), lan->name)
              .arg(port)
              .arg(sends.join(QStringLiteral(", ")));
}
