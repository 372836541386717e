#include "data/ServerProbe.h"

#include "core/CoreError.h"
#include "data/PostgresEngine.h"
#include "data/SqlConnection.h"

#include <QAtomicInteger>
#include <QPointer>
#include <QSqlQuery>
#include <thread>

void ServerProbe::ask(const QString& folder, QObject* context, std::function<void(bool answered)> done)
{
    static QAtomicInteger<quint64> probes;
    const QString name = QStringLiteral("Banco-sonda-%1").arg(probes.fetchAndAddRelaxed(1));
    QPointer<QObject> guard(context);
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
    }).detach();
}
