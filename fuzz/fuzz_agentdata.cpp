// SPDX-License-Identifier: GPL-3.0-or-later
// What an agent sends the server, as a sequence of reads on one connection through the MAC
// reply collector, with and without a pending CAPMAC. The collector's answers are checked
// against a model of the reply rules written here from scratch:
//  - a Mac outcome only while a CAPMAC is pending, for the station it was sent for, and
//    always exactly 12 upper-case hexadecimal digits;
//  - unsolicited data is always Discarded and never becomes a MAC;
//  - a reply is a Mac exactly when the bytes since the CAPMAC form a valid reply;
//  - a reply is kept waiting (Incomplete) only when more bytes could still make it valid,
//    and never given up while they could (a reply split over reads is put together).

#include "net/MacReplyCollector.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

void fail(const char* what, const QByteArray& stream)
{
    std::fprintf(
        stderr, "agent data property broken: %s (reply so far: %s)\n", what, stream.toHex(' ').constData());
    std::abort();
}

bool isTwelveUpperHex(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("\\A[0-9A-F]{12}\\z"));
    return form.match(text).hasMatch();
}

// The MAC a complete reply carries: the first three bytes "MAC", then bytes 4 to 21 with
// codes 0 to 32 taken off both ends, in one of the three written forms.
std::optional<QString> replyMac(const QByteArray& reply)
{
    if (!reply.startsWith("MAC"))
        return std::nullopt;
    std::string window = reply.mid(3, 18).toStdString();
    while (!window.empty() && static_cast<unsigned char>(window.front()) <= 32)
        window.erase(window.begin());
    while (!window.empty() && static_cast<unsigned char>(window.back()) <= 32)
        window.pop_back();
    static const QRegularExpression forms(QStringLiteral("\\A(?:[0-9A-Fa-f]{12}|[0-9A-Fa-f]{2}(?::[0-9A-Fa-f]"
                                                         "{2}){5}|[0-9A-Fa-f]{2}(?:-[0-9A-Fa-f]{2}){5})\\z"));
    const QString text = QString::fromLatin1(window.data(), qsizetype(window.size()));
    if (!forms.match(text).hasMatch())
        return std::nullopt;
    QString digits = text;
    digits.remove(QLatin1Char(':'));
    digits.remove(QLatin1Char('-'));
    return digits.toUpper();
}

// Whether some further bytes turn the reply so far into a valid one: the tag is finished,
// then the reply is finished in each of the three forms with zero digits; leading blanks
// already there stay where they are.
bool canStillBecomeValid(const QByteArray& reply)
{
    if (replyMac(reply))
        return true;
    if (reply.size() >= 3 + 18)
        return false;
    const QByteArray tag("MAC");
    QByteArray tagged = reply;
    if (reply.size() < 3) {
        if (!tag.startsWith(reply))
            return false;
        tagged = tag;
    }
    const QByteArray window = tagged.mid(3);
    qsizetype lead = 0;
    while (lead < window.size() && static_cast<unsigned char>(window.at(lead)) <= 32)
        ++lead;
    const QByteArray typed = window.mid(lead);
    for (const QByteArray& form :
        { QByteArray("000000000000"), QByteArray("00:00:00:00:00:00"), QByteArray("00-00-00-00-00-00") }) {
        if (typed.size() >= form.size())
            continue;
        if (replyMac(tagged + form.mid(typed.size())))
            return true;
    }
    return false;
}

// The input as records: an operation byte, a pause byte (time before the operation: up to
// 199 ms as it stands, or (n - 200) x 100 ms, past the reply's deadline), a length byte and
// that many bytes (at most 48): the station's name for a CAPMAC, or one read's data.
class Records
{
public:
    struct Record
    {
        quint8 op = 0;
        qint64 pauseMs = 0;
        QByteArray bytes;
    };

    Records(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool next(Record& record)
    {
        if (m_at >= m_size)
            return false;
        record.op = take();
        const quint8 pause = take();
        record.pauseMs = pause < 200 ? pause : qint64(pause - 200) * 100;
        const size_t length = std::min<size_t>(take() % 49, m_size - m_at);
        record.bytes = QByteArray(reinterpret_cast<const char*>(m_data + m_at), qsizetype(length));
        m_at += length;
        return true;
    }

private:
    quint8 take() { return m_at < m_size ? m_data[m_at++] : 0; }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Records input(data, size);
    MacReplyCollector collector;

    // The model: whether a CAPMAC is pending, for which station, since when, and the reply so far.
    bool armed = false;
    QString station;
    qint64 armedAt = 0;
    QByteArray reply;
    qint64 now = 0;

    Records::Record record;
    while (input.next(record)) {
        now += record.pauseMs;
        switch (record.op % 8) {
        case 0: { // the console sends CAPMAC for a station
            station = QString::fromLatin1(record.bytes);
            collector.arm(station, now);
            armed = true;
            armedAt = now;
            reply.clear();
            break;
        }
        case 1: { // the reply timer fires
            const MacReplyCollector::Outcome outcome = collector.expire(now);
            const bool due = armed && now - armedAt > MacReplyCollector::kTimeoutMs;
            if (outcome.kind
                != (due ? MacReplyCollector::Outcome::Invalid : MacReplyCollector::Outcome::Discarded))
                fail("expire answered for a reply that was not due, or kept one that was", reply);
            if (due) {
                if (outcome.station != station)
                    fail("an expired reply named another station", reply);
                armed = false;
            }
            break;
        }
        default: { // one read of the socket
            const QByteArray& read = record.bytes;
            const MacReplyCollector::Outcome outcome = collector.feed(read, now);

            if (outcome.kind == MacReplyCollector::Outcome::Mac && !isTwelveUpperHex(outcome.mac))
                fail("a Mac outcome without exactly 12 upper-case hex digits", reply + read);
            if (outcome.kind != MacReplyCollector::Outcome::Mac && !outcome.mac.isEmpty())
                fail("an address came with an outcome that is not Mac", reply + read);

            if (!armed) {
                if (outcome.kind != MacReplyCollector::Outcome::Discarded)
                    fail("unsolicited data was not discarded", read);
                break;
            }
            if (outcome.station != station)
                fail("the outcome names another station than the CAPMAC was sent for", reply + read);

            if (now - armedAt > MacReplyCollector::kTimeoutMs
                || reply.size() + read.size() > MacReplyCollector::kMaxBytes) {
                if (outcome.kind != MacReplyCollector::Outcome::Invalid)
                    fail("a late or overlong reply was not given up", reply + read);
                armed = false;
                break;
            }
            reply += read;
            const std::optional<QString> expected = replyMac(reply);
            switch (outcome.kind) {
            case MacReplyCollector::Outcome::Mac:
                if (!expected || *expected != outcome.mac)
                    fail("a Mac outcome for bytes that do not carry that address", reply);
                armed = false;
                break;
            case MacReplyCollector::Outcome::Incomplete:
                if (expected)
                    fail("a complete reply was kept waiting", reply);
                if (!canStillBecomeValid(reply))
                    fail("a reply that can no longer become valid was kept waiting", reply);
                break;
            case MacReplyCollector::Outcome::Invalid:
                if (expected)
                    fail("a valid reply was refused", reply);
                if (canStillBecomeValid(reply))
                    fail("a reply was given up while more bytes could still complete it", reply);
                armed = false;
                break;
            case MacReplyCollector::Outcome::Discarded:
                fail("a read was discarded while a CAPMAC was pending", reply);
            }
            break;
        }
        }
        if (collector.isArmed() != armed)
            fail("the collector's pending state differs from the model's", reply);
    }
    return 0;
}
