// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Several LANs around the namespace a test child runs in: each a veth link to a namespace of its own, with
// sockets and programs placed inside it.

#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTcpServer;
class QUdpSocket;

class LanNamespaces
{
public:
    struct Lan
    {
        QString serverInterface; // the link's end in the test's own namespace
        QString hostInterface; // the end inside the LAN's namespace
        QList<QHostAddress> serverAddresses;
        QList<QHostAddress> hostAddresses;
        qint64 holderPid = 0; // a process that keeps the LAN's namespace alive
    };

    // Use only in a child that NetNamespace::runSelf started and that checked
    // NetNamespace::insidePrivateNamespace(): the server ends of the links go into the calling
    // process's namespace.
    LanNamespaces() = default;
    ~LanNamespaces();
    LanNamespaces(const LanNamespaces&) = delete;
    LanNamespaces& operator=(const LanNamespaces&) = delete;

    // What went wrong in the last call that failed.
    QString error() const { return m_error; }

    // Makes a LAN: a new namespace, a veth pair between it and this one, both ends up,
    // serverCidrs ("10.1.0.1/24", ...) on this end and hostCidrs on the other, each with its
    // subnet's broadcast address. Returns the LAN's number, or -1.
    int addLan(const QStringList& serverCidrs, const QStringList& hostCidrs);
    // A namespace of its own with no link to this one (loopback up), to be wired to other LANs'
    // namespaces by hand; numbered with the LANs.
    int addNamespace();
    const Lan& lan(int number) const { return m_lans.at(number); }
    int count() const { return int(m_lans.size()); }

    // Runs "ip arguments..." in this namespace, or in a LAN's.
    bool ip(const QStringList& arguments);
    bool ipIn(int lan, const QStringList& arguments);
    // Runs any program inside a LAN's namespace and waits for it; false (and error()) unless it exits 0.
    bool runIn(int lan, const QString& program, const QStringList& arguments);

    // Runs body with the calling thread inside a LAN's namespace, then steps back. A socket made
    // in body belongs to the LAN's namespace for good, wherever it is used from.
    bool inside(int lan, const std::function<void()>& body);
    // A UDP socket created inside a LAN's namespace and bound there. nullptr (and error()) when
    // it cannot be made.
    std::unique_ptr<QUdpSocket> udpSocketIn(int lan, const QHostAddress& address, quint16 port);
    // A TCP listener inside a LAN's namespace; nullptr (and error()) when it cannot listen.
    std::unique_ptr<QTcpServer> tcpServerIn(int lan, const QHostAddress& address, quint16 port);

    // Prepares process to run program inside a LAN's namespace; the caller starts it.
    void placeIn(int lan, QProcess& process, const QString& program, const QStringList& arguments) const;

    static QString tool(const QString& name);

private:
    bool startHolder(Lan& lan);
    bool runTool(const QString& program, const QStringList& arguments);

    QList<Lan> m_lans;
    QList<QProcess*> m_holders;
    QString m_error;
};
