#include "net/InterfaceBroadcast.h"

#include <QUdpSocket>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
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

WakeReport InterfaceBroadcast::send(const LanInterface& lan, const QByteArray& datagram, quint16 port)
{
    QList<QHostAddress> destinations { QHostAddress(QString::fromLatin1(kLimitedBroadcast)) };
    for (const LanAddress& entry : lan.addresses) {
        if (!entry.broadcast.isNull() && !destinations.contains(entry.broadcast))
            destinations.append(entry.broadcast);
    }

    WakeReport report;
    QUdpSocket socket;
    QString error;
    if (lan.addresses.isEmpty())
        error = QStringLiteral("no IPv4 address");
    else if (!socket.bind(lan.addresses.first().address, 0))
        error = socket.errorString();
    else
        error = bindToDevice(socket, lan.name);
    if (!error.isEmpty()) {
        for (const QHostAddress& destination : destinations)
            report.add(sendOf(lan, destination, port, error));
        return report;
    }

    for (const QHostAddress& destination : destinations) {
        const qint64 written = socket.writeDatagram(datagram, destination, port);
        QString problem;
        if (written < 0)
            problem = socket.errorString();
        else if (written != datagram.size())
            problem = QStringLiteral("%1 of %2 bytes sent").arg(written).arg(datagram.size());
        report.add(sendOf(lan, destination, port, problem));
    }
    return report;
}
