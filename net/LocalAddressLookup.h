// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Looks this machine's IPv4 address up for the console's panel on a thread nothing waits for, so a silent
// name server never holds the program's end.

#include <QObject>
#include <QString>
#include <memory>

class LocalAddressLookup : public QObject
{
    Q_OBJECT
public:
    explicit LocalAddressLookup(QObject* parent = nullptr);
    ~LocalAddressLookup() override;

    // Starts one look-up of hostName; found comes from the event loop if it has an IPv4 address.
    void start(const QString& hostName);

signals:
    void found(const QString& address);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
