#pragma once
// Sends one magic packet on a fresh unbound UDP socket with the broadcast option.

#include <QByteArray>
#include <QHostAddress>
#include <QString>

class WakeOnLanSender
{
public:
    static constexpr const char* kDefaultAddress = "255.255.255.255";
    static constexpr quint16 kDefaultPort = 2050;

    // Validates the MAC text (before any socket exists), builds the datagram and sends it
    // once. Every failure, an invalid MAC text included, throws CoreError with the socket
    // layer's own text. Shows and logs nothing.
    static void SendMagicPacket(const QString& macText, const QByteArray& password,
        const QHostAddress& address = QHostAddress(QString::fromLatin1(kDefaultAddress)),
        quint16 port = kDefaultPort);
};
