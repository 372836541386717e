// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One TLS session over an accepted non-blocking descriptor, watched through a SocketPoller: the handshake,
// reads and writes as OpenSSL does them, without a socket object or a notifier of its own.

#include "net/SocketPoller.h"

#include <QByteArray>
#include <QPointer>

typedef struct ssl_st SSL;

class TlsStream final : private SocketPoller::Watcher
{
public:
    enum class Step { Done, Waiting, Failed };

    // Told whenever the descriptor is ready (after any pending output was flushed). It may
    // delete the stream there and then: nothing of it is touched after the notice.
    class Listener
    {
    public:
        virtual void tlsReady(TlsStream* stream) = 0;

    protected:
        ~Listener() = default;
    };

    struct Read
    {
        QByteArray bytes;
        // The peer closed, reset, or the session failed: nothing more will come.
        bool ended = false;
        // Decrypted bytes are still waiting inside the session (beyond the read's limit): the
        // descriptor will not tell of them, so the owner reads again from the event loop.
        bool more = false;
    };

    // Takes the descriptor and the session; both go with the stream. Not watched when the
    // poller refuses the descriptor (isWatched() is false).
    TlsStream(int fd, SSL* ssl, SocketPoller* poller);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    bool isWatched() const { return m_watch != 0; }
    int descriptor() const { return m_fd; }
    void setListener(Listener* listener) { m_listener = listener; }

    // Runs the handshake as far as the bytes at hand allow.
    Step handshake();
    bool isEncrypted() const { return m_encrypted; }
    // At most max decrypted bytes.
    Read read(qint64 max);
    // Hands the bytes to the session; what the kernel cannot take now is sent when it can.
    // False when the session has failed.
    bool write(const QByteArray& bytes);
    qint64 pendingWrite() const { return m_pendingOut.size(); }
    // A write failed while flushing: the connection is over.
    bool hasFailed() const { return m_failed; }

private:
    void socketReady(quint32 events) override;
    void flush();
    // Whether the OpenSSL answer r to the last call means "wait" (and for what); false: failed.
    bool waitFor(int result);

    int m_fd;
    SSL* m_ssl;
    QPointer<SocketPoller> m_poller;
    quint64 m_watch = 0;
    QByteArray m_pendingOut;
    Listener* m_listener = nullptr;
    bool m_encrypted = false;
    bool m_failed = false;
    bool m_wantsWrite = false;
};
