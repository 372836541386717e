// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/InterfaceBroadcast.h"

#include <QUdpSocket>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#endif

namespace {

WakeSend sendOf(const LanInterface& lan, const QHostAddress& destination, quint16 port, const QString& error)
{
    WakeSend send;
    send.interfaceName = lan.name;
    send.destination = destination;
    send.port = port;
    send.error = error;
    return send;
}

// The socket's source address alone already steers a limited broadcast out through the interface
// that owns it; on Linux the socket is tied to the device as well, so that an address shared by
// two interfaces, or a policy route, cannot send it elsewhere. Unprivileged since Linux 5.7.
QString bindToDevice(QUdpSocket& socket, const QString& name)
{
#ifdef Q_OS_LINUX
    const QByteArray device = name.toLocal8Bit();
    if (::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_BINDTODEVICE, device.constData(),
            socklen_t(device.size()))
        != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
#else
    Q_UNUSED(socket);
    Q_UNUSED(name);
#endif
    return QString();
}

} // namespace

InterfaceBroadcast::InterfaceBroadcast(const LanInterface& lan)
    : m_lan(lan)
    , m_destinations { QHostAddress(QString::fromLatin1(kLimitedBroadcast)) }
    , m_socket(std::make_unique<QUdpSocket>())
{
    for (const LanAddress& entry : lan.addresses) {
        if (!entry.broadcast.isNull() && !m_destinations.contains(entry.broadcast))
            m_destinations.append(entry.broadcast);
    }
    if (lan.addresses.isEmpty())
        m_error = QStringLiteral("no IPv4 address");
    else if (!m_socket->bind(lan.addresses.first().address, 0))
        m_error = m_socket->errorString();
    else
        m_error = bindToDevice(*m_socket, lan.name);
#ifdef Q_OS_LINUX
    // Many datagrams through one socket: a full send buffer waits for room instead of
    // failing the send, as a fresh socket's empty one never would.
    if (m_error.isEmpty()) {
        const int fd = int(m_socket->socketDescriptor());
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
#endif
}

InterfaceBroadcast::~InterfaceBroadcast() = default;

WakeReport InterfaceBroadcast::broadcast(const QByteArray& datagram, quint16 port)
{
    WakeReport report;
    if (!m_error.isEmpty()) {
        for (const QHostAddress& destination : std::as_const(m_destinations))
            report.add(sendOf(m_lan, destination, port, m_error));
        return report;
    }
    for (const QHostAddress& destination : std::as_const(m_destinations)) {
        const qint64 written = m_socket->writeDatagram(datagram, destination, port);
        QString problem;
        if (written < 0)
            problem = m_socket->errorString();
        else if (written != datagram.size())
            problem = QStringLiteral("%1 of %2 bytes sent").arg(written).arg(datagram.size());
        report.add(sendOf(m_lan, destination, port, problem));
    }
    return report;
}

WakeReport InterfaceBroadcast::send(const LanInterface& lan, const QByteArray& datagram, quint16 port)
{
    return InterfaceBroadcast(lan).broadcast(datagram, port);
}
