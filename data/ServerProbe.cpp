// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/ServerProbe.h"

#include "core/CoreError.h"
#include "data/PostgresEngine.h"
#include "data/SqlConnection.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QPointer>
#include <QSqlQuery>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Probes still running. The program waits for them as it ends (each is bounded by the connect timeout),
// so none is left inside Qt's SQL module while the application is taken down.
std::atomic<int> g_running { 0 };

void waitForProbes()
{
    for (int i = 0; g_running > 0 && i < 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

} // namespace

void ServerProbe::ask(const QString& folder, QObject* context, std::function<void(bool answered)> done)
{
    static const bool waited = [] {
        qAddPostRoutine(waitForProbes);
        return true;
    }();
    Q_UNUSED(waited);
    static QAtomicInteger<quint64> probes;
    const QString name = QStringLiteral("Banco-sonda-%1").arg(probes.fetchAndAddRelaxed(1));
    QPointer<QObject> guard(context);
    ++g_running;
    std::thread([folder, name, guard, done = std::move(done)] {
        bool answered = false;
        try {
            QSqlDatabase db = PostgresEngine::open(name, PostgresEngine::readConnectionFile(folder));
            QSqlQuery probe(db);
            answered = probe.exec(QStringLiteral("select 1"));
        } catch (const CoreError&) {
        }
        SqlConnection::remove(name);
        QObject* target = guard.data();
        if (target)
            QMetaObject::invokeMethod(target, [guard, done, answered] {
                if (guard)
                    done(answered);
            });
        --g_running;
    }).detach();
}
