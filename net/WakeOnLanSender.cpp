// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/WakeOnLanSender.h"

#include "core/CoreError.h"
#include "net/WakeRun.h"

void WakeOnLanSender::SendMagicPacket(
    const QString& macText, const QByteArray& password, const QHostAddress& address, quint16 port)
{
    // Checked before the run opens its socket.
    WakeRun::checkedMac(macText);
    const WakeReport report = WakeRun(address, port, WakeRun::Reach::RoutedOnly).wake(macText, password);
    if (report.anyFailed())
        throw CoreError(report.firstError());
}

WakeReport WakeOnLanSender::wake(
    const QString& macText, const QByteArray& password, const QHostAddress& address, quint16 port)
{
    // Checked before the run looks at the interfaces or opens anything.
    WakeRun::checkedMac(macText);
    return WakeRun(address, port).wake(macText, password);
}
