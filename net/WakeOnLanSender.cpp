#include "net/WakeOnLanSender.h"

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

// The datagram socket lives for one send only; it is closed on every way out.
class UdpSocketHandle
{
public:
    UdpSocketHandle()
        : m_fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
    }
    ~UdpSocketHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UdpSocketHandle(const UdpSocketHandle&) = delete;
    UdpSocketHandle& operator=(const UdpSocketHandle&) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd;
};

sockaddr_in socketAddress(quint32 address, quint16 port)
{
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address);
    return target;
}

// Sends the datagram on a fresh unbound socket with the broadcast option, so the system picks
// the local address and port. Returns the failure's text; empty when all of it left.
QString sendUnbound(const QByteArray& packet, quint32 destination, quint16 port)
{
    UdpSocketHandle socket;
    if (socket.fd() < 0)
        return systemText(errno);

    const int on = 1;
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return systemText(errno);

    const sockaddr_in target = socketAddress(destination, port);
    // One command is one datagram: a failed send is reported, never repeated.
    const ssize_t sent = ::sendto(socket.fd(), packet.constData(), size_t(packet.size()), 0,
        reinterpret_cast<const sockaddr*>(&target), sizeof target);
    if (sent < 0)
        return systemText(errno);
    if (sent != packet.size())
        return QStringLiteral("sendto: %1 of %2 bytes sent").arg(sent).arg(packet.size());
    return QString();
}

// The local address the routing table gives a datagram to that destination: connecting a
// datagram socket makes the system choose the route without sending anything. Null when there
// is no route.
QHostAddress routedSource(quint32 destination, quint16 port)
{
    UdpSocketHandle socket;
    const int on = 1;
    if (socket.fd() < 0 || ::setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return QHostAddress();
    const sockaddr_in target = socketAddress(destination, port);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
        return QHostAddress();
    sockaddr_in local {};
    socklen_t length = sizeof local;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return QHostAddress();
    return QHostAddress(ntohl(local.sin_addr.s_addr));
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

MacBytes validMac(const QString& macText)
{
    const std::optional<MacBytes> mac = MacAddress::parse(macText);
    if (!mac)
        throw CoreError(QStringLiteral("Endereço MAC inválido: \"%1\"").arg(macText));
    return *mac;
}

} // namespace

void WakeOnLanSender::SendMagicPacket(
    const QString& macText, const QByteArray& password, const QHostAddress& address, quint16 port)
{
    const MacBytes mac = validMac(macText);

    bool isIpv4 = false;
    const quint32 destination = address.toIPv4Address(&isIpv4);
    if (!isIpv4)
        throw CoreError(systemText(EAFNOSUPPORT));

    const QString error = sendUnbound(MagicPacket::build(mac, password), destination, port);
    if (!error.isEmpty())
        throw CoreError(error);
}

WakeReport WakeOnLanSender::wake(
    const QString& macText, const QByteArray& password, const QHostAddress& address, quint16 port)
{
    const MacBytes mac = validMac(macText);
    const QByteArray packet = MagicPacket::build(mac, password);

    WakeReport report;
    WakeSend routed;
    routed.destination = address;
    routed.port = port;
    routed.routed = true;

    bool isIpv4 = false;
    const quint32 destination = address.toIPv4Address(&isIpv4);
    if (!isIpv4) {
        routed.error = systemText(EAFNOSUPPORT);
        report.add(routed);
        return report;
    }
    // Asked before the send, so the report can name the interface the system chose.
    const QHostAddress source = routedSource(destination, port);
    routed.interfaceName = interfaceOwning(source);
    routed.error = sendUnbound(packet, destination, port);
    report.add(routed);

    // Only the limited broadcast stops at the first router, so only it needs a copy on every
    // LAN; a datagram aimed at one address (a test's listener) is sent that once.
    if (destination != QHostAddress(QString::fromLatin1(kDefaultAddress)).toIPv4Address())
        return report;
    const QList<LanInterface> interfaces = LanInterfaces::list();
    for (const LanInterface& lan : interfaces) {
        if (!source.isNull() && lan.holds(source))
            continue;
        report.add(InterfaceBroadcast::send(lan, packet, port));
    }
    return report;
}
