// SPDX-License-Identifier: GPL-3.0-or-later
// The system's reverse look-up of agent addresses, run inside a private network namespace so no query leaves
// the machine.

#include "net/PeerNameResolver.h"
#include "support/NetNamespace.h"

#include <QHostAddress>
#include <QTest>

#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

const QString kChildMode = QStringLiteral("peer-name-resolver");
constexpr int kWaitMs = 20000;

struct Answer
{
    bool called = false;
    int calls = 0;
    QString name;
};

// What the C library itself answers for the address, or the empty text when it knows no name:
// a machine without a hosts file has no name even for 127.0.0.1.
QString systemNameOf(const char* address)
{
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(
            reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD)
        != 0)
        return QString();
    return QString::fromLocal8Bit(host);
}

// Runs in the namespace; every failure says what it was on stderr and gives its own exit code.
int childChecks()
{
    if (!NetNamespace::insidePrivateNamespace()) {
        std::fprintf(stderr, "not inside a private network namespace\n");
        return 10;
    }
    SystemPeerNameResolver resolver;

    // The answer never comes inside lookup().
    QObject context;
    Answer named;
    resolver.lookup(QHostAddress(QStringLiteral("127.0.0.1")), &context, [&](const QString& name) {
        named.called = true;
        ++named.calls;
        named.name = name;
    });
    if (named.called) {
        std::fprintf(stderr, "answered inside lookup()\n");
        return 11;
    }
    if (!QTest::qWaitFor([&] { return named.called; }, kWaitMs)) {
        std::fprintf(stderr, "no answer for 127.0.0.1\n");
        return 12;
    }
    // Normally the hosts file names 127.0.0.1; the resolver must give that name exactly.
    const QString expected = systemNameOf("127.0.0.1");
    if (named.name != expected || named.name == QLatin1String("127.0.0.1")) {
        std::fprintf(stderr, "127.0.0.1 gave '%s', the system says '%s'\n", qPrintable(named.name),
            qPrintable(expected));
        return 13;
    }

    // An address with no name anywhere (the name service is unreachable in here): empty.
    Answer nameless;
    resolver.lookup(QHostAddress(QStringLiteral("127.0.0.77")), &context, [&](const QString& name) {
        nameless.called = true;
        ++nameless.calls;
        nameless.name = name;
    });
    if (!QTest::qWaitFor([&] { return nameless.called; }, kWaitMs)) {
        std::fprintf(stderr, "no answer for 127.0.0.77\n");
        return 14;
    }
    if (!nameless.name.isEmpty()) {
        std::fprintf(stderr, "127.0.0.77 gave '%s'\n", qPrintable(nameless.name));
        return 15;
    }

    // The connection went away before the answer: nothing is called.
    Answer orphan;
    auto gone = std::make_unique<QObject>();
    resolver.lookup(
        QHostAddress(QStringLiteral("127.0.0.1")), gone.get(), [&](const QString&) { orphan.called = true; });
    gone.reset();
    QTest::qWait(1000);
    if (orphan.called) {
        std::fprintf(stderr, "answered after the context was destroyed\n");
        return 16;
    }
    if (named.calls != 1 || nameless.calls != 1) {
        std::fprintf(stderr, "answered more than once\n");
        return 17;
    }
    return 0;
}

} // namespace

class TstPeerNameResolver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (NetNamespace::childMode() == kChildMode)
            NetNamespace::exitChild(childChecks());
    }

    void reverseLookUpGivesTheNameOrNothing()
    {
        const NetNamespace::Result result = NetNamespace::runSelf(kChildMode, {}, 120000);
        if (!result.ran)
            QSKIP(qPrintable(result.skipReason));
        QVERIFY2(!result.timedOut, "the look-ups in the namespace did not finish");
        QVERIFY2(result.exitCode == 0,
            qPrintable(QStringLiteral("exit %1: %2")
                           .arg(result.exitCode)
                           .arg(QString::fromLocal8Bit(result.errors).trimmed())));
    }
};

QTEST_GUILESS_MAIN(TstPeerNameResolver)
#include "tst_peernameresolver.moc"
