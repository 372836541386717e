#include "net/WakeOnLanSender.h"

#include "core/CoreError.h"
#include "core/MacAddress.h"
#include "net/MagicPacket.h"
#include "net/WakeRun.h"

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
    // Checked before the run looks at the interfaces or opens anything.
    validMac(macText);
    return WakeRun(address, port).wake(macText, password);
}
