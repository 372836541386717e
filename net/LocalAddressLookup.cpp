// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/LocalAddressLookup.h"

#include <QMetaObject>
#include <arpa/inet.h>
#include <mutex>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <thread>

struct LocalAddressLookup::Shared
{
    std::mutex mutex;
    // Cleared when the object goes; a look-up that ends later posts nothing.
    LocalAddressLookup* receiver = nullptr;
};

LocalAddressLookup::LocalAddressLookup(QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->receiver = this;
}

LocalAddressLookup::~LocalAddressLookup()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->receiver = nullptr;
}

void LocalAddressLookup::start(const QString& hostName)
{
    // Detached: Qt's own look-up runs in a pool the application waits for when it ends.
    std::thread([shared = m_shared, name = hostName.toStdString()] {
        addrinfo hints {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        std::string address;
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) == 0 && result) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
            if (::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text))
                address = text;
            ::freeaddrinfo(result);
        }
        if (address.empty())
            return;
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (LocalAddressLookup* receiver = shared->receiver) {
            QMetaObject::invokeMethod(
                receiver, [receiver, text = QString::fromStdString(address)] { emit receiver->found(text); },
                Qt::QueuedConnection);
        }
    }).detach();
}
