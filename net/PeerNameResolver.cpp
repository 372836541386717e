// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/PeerNameResolver.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

struct SystemPeerNameResolver::Shared
{
    struct Job
    {
        quint64 id;
        sockaddr_storage address;
        socklen_t size;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    // Where answers are posted; cleared under the mutex when the resolver goes, so a thread
    // that finishes afterwards posts nothing.
    QObject* receiver = nullptr;
    std::function<void(quint64 id, const QString& name)> deliver;
    int threads = 0;
    int idle = 0;
    bool closing = false;
};

namespace {

using Shared = SystemPeerNameResolver::Shared;

void work(const std::shared_ptr<Shared>& shared)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        ++shared->idle;
        shared->wake.wait(lock, [&] { return shared->closing || !shared->queue.empty(); });
        --shared->idle;
        if (shared->closing) {
            --shared->threads;
            return;
        }
        Shared::Job job = std::move(shared->queue.front());
        shared->queue.pop_front();
        if (job.cancelled->load())
            continue;
        lock.unlock();
        char host[NI_MAXHOST] = {};
        const int result = ::getnameinfo(reinterpret_cast<const sockaddr*>(&job.address), job.size, host,
            sizeof host, nullptr, 0, NI_NAMEREQD);
        std::string name = result == 0 ? std::string(host) : std::string();
        lock.lock();
        if (shared->receiver && !job.cancelled->load()) {
            // Posting is safe from any thread; the receiver lives on the resolver's thread, and
            // what is posted to it goes with it unread.
            QMetaObject::invokeMethod(
                shared->receiver,
                [deliver = shared->deliver, id = job.id, name = std::move(name)] {
                    deliver(id, QString::fromLocal8Bit(name.c_str()));
                },
                Qt::QueuedConnection);
        }
    }
}

} // namespace

SystemPeerNameResolver::SystemPeerNameResolver()
    : m_shared(std::make_shared<Shared>())
    , m_receiver(new QObject)
{
    m_shared->receiver = m_receiver;
    m_shared->deliver = [this](quint64 id, const QString& name) { deliver(id, name); };
}

SystemPeerNameResolver::~SystemPeerNameResolver()
{
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->receiver = nullptr;
        m_shared->closing = true;
        m_shared->queue.clear();
    }
    m_shared->wake.notify_all();
    // Answers already posted go with the receiver, unread.
    delete m_receiver;
}

void SystemPeerNameResolver::lookup(
    const QHostAddress& address, QObject* context, std::function<void(const QString& name)> done)
{
    const quint64 id = m_nextId++;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_pending.insert(id, Pending { context, context, std::move(done), cancelled });
    m_byContext.insert(context, id);
    if (m_byContext.count(context) == 1) {
        // A context that goes without a cancel() must not keep its entries for ever.
        QObject::connect(context, &QObject::destroyed, m_receiver, [this, context] { cancel(context); });
    }

    Shared::Job job { id, {}, 0, cancelled };
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        sockaddr_in in {};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(v4);
        std::memcpy(&job.address, &in, sizeof in);
        job.size = sizeof in;
    } else {
        sockaddr_in6 in6 {};
        in6.sin6_family = AF_INET6;
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        std::memcpy(&in6.sin6_addr, &v6, sizeof v6);
        std::memcpy(&job.address, &in6, sizeof in6);
        job.size = sizeof in6;
    }

    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->queue.push_back(std::move(job));
    if (m_shared->idle == 0 && m_shared->threads < kMaxInFlight) {
        ++m_shared->threads;
        try {
            std::thread(work, m_shared).detach();
        } catch (const std::system_error&) {
            --m_shared->threads;
        }
    }
    // With no thread at all (none could be started) the look-up is answered with no name,
    // from the event loop, rather than never.
    const bool noThread = m_shared->threads == 0;
    lock.unlock();
    m_shared->wake.notify_one();
    if (noThread)
        QMetaObject::invokeMethod(
            m_receiver, [this, id] { deliver(id, QString()); }, Qt::QueuedConnection);
}

void SystemPeerNameResolver::cancel(QObject* context)
{
    const QList<quint64> ids = m_byContext.values(context);
    if (ids.isEmpty())
        return;
    m_byContext.remove(context);
    QObject::disconnect(context, &QObject::destroyed, m_receiver, nullptr);
    for (quint64 id : ids) {
        const auto it = m_pending.find(id);
        if (it == m_pending.end())
            continue;
        it->cancelled->store(true);
        m_pending.erase(it);
    }
}

void SystemPeerNameResolver::deliver(quint64 id, const QString& name)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    const Pending pending = std::move(*it);
    m_pending.erase(it);
    m_byContext.remove(pending.key, id);
    if (pending.context && !m_byContext.contains(pending.key))
        QObject::disconnect(pending.key, &QObject::destroyed, m_receiver, nullptr);
    if (pending.context && !pending.cancelled->load())
        pending.done(name);
}
