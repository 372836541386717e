// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The agent's connection to the server: connects, stays connected, reconnects with backoff, and obeys the
// commands that arrive.

#include "agent/AgentCommandRecognizer.h"
#include "agent/AgentSettings.h"
#include "agent/common/Backoff.h"
#include "agent/common/WakeRelayLimit.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>

class CommandRunner;
class QHostAddress;
class QSslError;
class QSslSocket;
class QTcpSocket;
class QTimer;

class AgentClient : public QObject
{
    Q_OBJECT
public:
    // A connect that has neither succeeded nor failed by then is given up and retried.
    static constexpr int kConnectTimeoutMs = 10000;
    // A connection that stayed up this long was a good one: the next retry starts from the
    // first delay again instead of growing on. Shorter ones (a server that accepts and drops
    // at once, or list reloads in quick succession) keep the delay growing.
    static constexpr qint64 kStableConnectionMs = 5000;
    // Two MAC replies are kept at least this far apart, so they cannot reach the server in one
    // read and spoil each other.
    static constexpr int kMinReplyGapMs = 250;
    // Keep-alive: a server that vanished without closing is noticed after about
    // idle + interval * probes = 60 s.
    static constexpr int kKeepAliveIdleSec = 30;
    static constexpr int kKeepAliveIntervalSec = 10;
    static constexpr int kKeepAliveProbes = 3;
    // The wakes refused by the relay's limit are told in one line this long after the first.
    static constexpr int kRefusedWakesLineMs = 1000;

    AgentClient(const AgentSettings& settings, CommandRunner* runner, Backoff::RandomSource random = {},
        QObject* parent = nullptr);
    ~AgentClient() override;

    // First connect at once; from then on the client keeps itself connected.
    void start();
    bool isConnected() const;

signals:
    void connected();
    void disconnected();
    void commandReceived(AgentCommandRecognizer::Command command);

private:
    void connectNow();
    void onConnected();
    // TLS only: the handshake is over; the server is taken only when its certificate is the pinned one.
    void onEncrypted();
    void onSslErrors(QSslSocket* socket, const QList<QSslError>& errors);
    QString pinRefusal(QSslSocket* socket) const; // empty when the server presents the pinned certificate
    void onReadyRead();
    void noteIgnoredBytes();
    void logIgnoredBytes();
    void endConnection(const QString& what);
    void scheduleRetry(const QString& what);
    void relayWake(const QHostAddress& localAddress, const AgentCommandRecognizer::Received& received);
    void logRefusedWakes();
    void requestMacReply();
    void sendMacReply();
    QString serverText() const;
    static void enableKeepAlive(QTcpSocket* socket);

    AgentSettings m_settings;
    CommandRunner* m_runner;
    Backoff m_backoff;
    AgentCommandRecognizer m_recognizer;
    QTcpSocket* m_socket = nullptr;
    // Over TLS, nothing read counts until the server has shown the pinned certificate.
    bool m_trusted = false;
    QString m_refusal;
    QTimer* m_retryTimer;
    QTimer* m_connectTimer;
    QTimer* m_replyTimer;
    QTimer* m_ignoredTimer;
    QTimer* m_refusedWakesTimer;
    WakeRelayLimit m_wakeLimit;
    QElapsedTimer m_clock;
    qint64 m_ignoredLogged = 0; // of the recognizer's count, what a line has told
    QElapsedTimer m_sinceIgnoredLine;
    QElapsedTimer m_connectedFor;
    QElapsedTimer m_sinceLastReply;
};
