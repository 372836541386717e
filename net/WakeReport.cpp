// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/WakeReport.h"

#include <algorithm>

namespace {

QString interfaceText(const WakeSend& send)
{
    if (!send.interfaceName.isEmpty())
        return send.interfaceName;
    return send.routed ? QStringLiteral("rota do sistema") : QStringLiteral("?");
}

QString destinationText(const WakeSend& send)
{
    QString text = send.destination.toString();
    if (send.routed && !send.interfaceName.isEmpty())
        text += QStringLiteral(" (rota do sistema)");
    if (!send.sent())
        text += QStringLiteral(" falhou (%1)").arg(send.error);
    return text;
}

} // namespace

bool WakeReport::anySent() const
{
    return std::any_of(m_sends.cbegin(), m_sends.cend(), [](const WakeSend& send) { return send.sent(); });
}

bool WakeReport::anyFailed() const
{
    return std::any_of(m_sends.cbegin(), m_sends.cend(), [](const WakeSend& send) { return !send.sent(); });
}

QString WakeReport::firstError() const
{
    for (const WakeSend& send : m_sends) {
        if (!send.sent())
            return send.error;
    }
    return QString();
}

QStringList WakeReport::perInterface() const
{
    QStringList names;
    QList<QStringList> destinations;
    for (const WakeSend& send : m_sends) {
        const QString name = interfaceText(send);
        qsizetype at = names.indexOf(name);
        if (at < 0) {
            names.append(name);
            destinations.append(QStringList());
            at = names.size() - 1;
        }
        const QString destination = destinationText(send);
        if (!destinations[at].contains(destination))
            destinations[at].append(destination);
    }
    QStringList lines;
    for (qsizetype i = 0; i < names.size(); ++i)
        lines.append(names.at(i) + QStringLiteral(": ") + destinations.at(i).join(QStringLiteral(", ")));
    return lines;
}
