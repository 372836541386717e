// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/WakeCommand.h"

#include "core/CoreError.h"
#include "core/MacAddress.h"
#include "data/StationStore.h"
#include "data/WakeSettings.h"
#include "net/WakeOnLanSender.h"
#include "net/WakeReport.h"
#include "net/WakeRun.h"

#include <QThread>
#include <algorithm>

namespace {

struct Target
{
    int cod = 0;
    QString nome;
    QString problem; // empty: to be woken
    MacBytes bytes {}; // parsed once, when there is no problem
    QByteArray password; // the station's own, else the site's
    WakeReport report;
};

Target targetOf(const Station& station, const QByteArray& sitePassword)
{
    Target target;
    target.cod = station.cod;
    target.nome = station.nome;
    const QString own = station.senhaWol.trimmed();
    target.password
        = StationStore::isWolPasswordText(own) ? QByteArray::fromHex(own.toLatin1()) : sitePassword;
    if (station.macAdress.isEmpty())
        target.problem = QStringLiteral("sem MAC cadastrado");
    else if (const std::optional<MacBytes> bytes = MacAddress::parse(station.macAdress))
        target.bytes = *bytes;
    else
        target.problem = QStringLiteral("MAC inválido \"%1\"").arg(station.macAdress);
    return target;
}

} // namespace

QList<WakeCommand::Line> WakeCommand::wake(const QStringList& names, bool all)
{
    const StationStore store;
    const QVector<Station> active = store.activeWakeTargets();
    const QByteArray password = store.wolPassword();
    const WakeSettings::Values settings = WakeSettings().read();

    QList<Target> targets;
    if (all) {
        for (const Station& station : active)
            targets.append(targetOf(station, password));
    } else {
        for (const QString& name : names) {
            auto found = std::find_if(active.cbegin(), active.cend(),
                [&](const Station& station) { return StationStore::sameText(station.nome, name); });
            if (found == active.cend()) {
                Target missing;
                missing.nome = name;
                missing.problem = QStringLiteral("estação não encontrada");
                targets.append(missing);
            } else {
                targets.append(targetOf(*found, password));
            }
        }
    }

    // The interfaces and the route are read once for the whole run, not once per station.
    WakeRun run(QHostAddress(QString::fromLatin1(WakeOnLanSender::kDefaultAddress)), quint16(settings.port));
    for (int round = 0; round < settings.repeats; ++round) {
        if (round > 0)
            QThread::msleep(WakeSettings::kRepeatIntervalMs);
        for (Target& target : targets) {
            if (target.problem.isEmpty())
                target.report.add(run.wake(target.bytes, target.password));
        }
    }

    QList<Line> lines;
    lines.reserve(targets.size());
    // Stations on the same LANs get the same report: its text is made once for a run of them.
    const WakeReport* previous = nullptr;
    QString previousSummary;
    for (const Target& target : targets) {
        Line line;
        line.cod = target.cod;
        line.nome = target.nome;
        if (!target.problem.isEmpty()) {
            line.text = QStringLiteral("%1: %2").arg(target.nome, target.problem);
        } else {
            line.ok = target.report.anySent();
            QString how = line.ok ? QStringLiteral("enviado") : QStringLiteral("falhou");
            if (line.ok && settings.repeats > 1)
                how += QStringLiteral(" %1 vezes").arg(settings.repeats);
            if (!previous || !(*previous == target.report)) {
                previousSummary = target.report.summary();
                previous = &target.report;
            }
            line.text = QStringLiteral("%1 (%2): %3 para a porta %4 — %5")
                            .arg(target.nome, MacAddress::toText(target.bytes), how)
                            .arg(settings.port)
                            .arg(previousSummary);
        }
        lines.append(line);
    }
    return lines;
}
