// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/TlsStream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sys/epoll.h>
#include <unistd.h>

TlsStream::TlsStream(int fd, SSL* ssl, SocketPoller* poller)
    : m_fd(fd)
    , m_ssl(ssl)
    , m_poller(poller)
{
    m_watch = poller ? poller->add(fd, this) : 0;
}

TlsStream::~TlsStream()
{
    if (m_poller)
        m_poller->remove(m_watch);
    // No close_notify: the peer is either a stranger or an agent the console lets go, and
    // a shutdown could only block or fail on a peer that reads nothing.
    SSL_free(m_ssl);
    ::close(m_fd);
}

bool TlsStream::waitFor(int result)
{
    const int error = SSL_get_error(m_ssl, result);
    // The error queue is per thread and shared with every other session: leave nothing behind.
    ERR_clear_error();
    switch (error) {
    case SSL_ERROR_WANT_READ:
        return true;
    case SSL_ERROR_WANT_WRITE:
        if (!m_wantsWrite && m_poller) {
            m_wantsWrite = true;
            m_poller->setWritable(m_watch, true);
        }
        return true;
    default:
        return false;
    }
}

TlsStream::Step TlsStream::handshake()
{
    if (m_encrypted)
        return Step::Done;
    if (m_failed)
        return Step::Failed;
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        m_encrypted = true;
        return Step::Done;
    }
    if (waitFor(result))
        return Step::Waiting;
    m_failed = true;
    return Step::Failed;
}

TlsStream::Read TlsStream::read(qint64 max)
{
    Read outcome;
    if (m_failed) {
        outcome.ended = true;
        return outcome;
    }
    outcome.bytes.resize(qsizetype(max));
    qint64 taken = 0;
    while (taken < max) {
        size_t got = 0;
        const int result = SSL_read_ex(m_ssl, outcome.bytes.data() + taken, size_t(max - taken), &got);
        if (result == 1) {
            taken += qint64(got);
            continue;
        }
        if (!waitFor(result)) {
            // A close_notify, a reset, an end without one, or a broken record: all the same end.
            m_failed = true;
            outcome.ended = true;
        }
        break;
    }
    outcome.bytes.truncate(qsizetype(taken));
    outcome.more = !outcome.ended && SSL_pending(m_ssl) > 0;
    return outcome;
}

bool TlsStream::write(const QByteArray& bytes)
{
    if (m_failed)
        return false;
    m_pendingOut += bytes;
    flush();
    return !m_failed;
}

void TlsStream::flush()
{
    while (!m_pendingOut.isEmpty() && !m_failed) {
        size_t sent = 0;
        const int result = SSL_write_ex(m_ssl, m_pendingOut.constData(), size_t(m_pendingOut.size()), &sent);
        if (result == 1) {
            m_pendingOut.remove(0, qsizetype(sent));
            continue;
        }
        if (!waitFor(result))
            m_failed = true;
        return;
    }
}

void TlsStream::socketReady(quint32 events)
{
    if (events & EPOLLOUT) {
        if (m_wantsWrite) {
            m_wantsWrite = false;
            m_poller->setWritable(m_watch, false);
        }
        flush();
    }
    // Even after a failed flush: the owner learns of the end from its next read.
    if (m_listener)
        m_listener->tlsReady(this);
}
