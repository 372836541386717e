// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/WakeRun.h"

#include "core/CoreError.h"
#include "core/MacAddress.h"
#include "net/InterfaceBroadcast.h"
#include "net/LanInterfaces.h"
#include "net/MagicPacket.h"

#include <QNetworkInterface>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

sockaddr_in socketAddress(quint32 address, quint16 port)
{
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address);
    return target;
}

// The local address the routing table gives a datagram to that destination: connecting a
// datagram socket makes the system choose the route without sending anything. Null when there
// is no route.
QHostAddress routedSource(quint32 destination, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QHostAddress();
    QHostAddress source;
    const int on = 1;
    const sockaddr_in target = socketAddress(destination, port);
    sockaddr_in local {};
    socklen_t length = sizeof local;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0
        && ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        source = QHostAddress(ntohl(local.sin_addr.s_addr));
    ::close(fd);
    return source;
}

// The interface that owns a local address, loopback included; empty when none does.
QString interfaceOwning(const QHostAddress& address)
{
    if (address.isNull())
        return QString();
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : all) {
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            if (entry.ip() == address)
                return interface.name();
        }
    }
    return QString();
}

} // namespace

WakeRun::WakeRun(const QHostAddress& address, quint16 port, Reach reach)
    : m_address(address)
    , m_port(port)
{
    m_destination = address.toIPv4Address(&m_isIpv4);
    if (!m_isIpv4)
        return;

    // The system picks the local address and port of the routed datagram, as for a single wake.
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (m_fd < 0 || ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        m_socketError = systemText(errno);
    if (reach == Reach::RoutedOnly)
        return;
    const QHostAddress source = routedSource(m_destination, port);
    m_routedInterface = interfaceOwning(source);

    // Only the limited broadcast stops at the first router, so only it needs a copy on every
    // LAN; a datagram aimed at one address (a test's listener) is sent that once. The
    // interface the routed datagram takes gets nothing more.
    if (m_destination != QHostAddress(QHostAddress::Broadcast).toIPv4Address())
        return;
    const QList<LanInterface> interfaces = LanInterfaces::list();
    for (const LanInterface& lan : interfaces) {
        if (!source.isNull() && lan.holds(source))
            continue;
        m_others.push_back(std::make_unique<InterfaceBroadcast>(lan));
    }
}

WakeRun::~WakeRun()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

MacBytes WakeRun::checkedMac(const QString& macText)
{
    const std::optional<MacBytes> mac = MacAddress::parse(macText);
    if (!mac)
        throw CoreError(QStringLiteral("Endereço MAC inválido: \"%1\"").arg(macText));
    return *mac;
}

WakeReport WakeRun::wake(const QString& macText, const QByteArray& password)
{
    return wake(checkedMac(macText), password);
}

WakeReport WakeRun::wake(const MacBytes& mac, const QByteArray& password)
{
    const QByteArray packet = MagicPacket::build(mac, password);

    WakeReport report;
    WakeSend routed;
    routed.destination = m_address;
    routed.port = m_port;
    routed.routed = true;
    if (!m_isIpv4) {
        routed.error = systemText(EAFNOSUPPORT);
        report.add(routed);
        return report;
    }
    routed.interfaceName = m_routedInterface;
    routed.error = m_socketError;
    if (routed.error.isEmpty()) {
        const sockaddr_in target = socketAddress(m_destination, m_port);
        // One command is one datagram: a failed send is reported, never repeated.
        const ssize_t sent = ::sendto(m_fd, packet.constData(), size_t(packet.size()), 0,
            reinterpret_cast<const sockaddr*>(&target), sizeof target);
        if (sent < 0)
            routed.error = systemText(errno);
        else if (sent != packet.size())
            routed.error = QStringLiteral("sendto: %1 of %2 bytes sent").arg(sent).arg(packet.size());
    }
    report.add(routed);
    for (const std::unique_ptr<InterfaceBroadcast>& other : m_others)
        report.add(other->broadcast(packet, m_port));
    return report;
}
