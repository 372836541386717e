// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finds the server's commands in the unframed byte stream of the agent link, however the reads cut it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CommandRecognizer
{
public:
    enum class Command { Reiniciar, Desligar, CapMac, Ligar };

    // One command as found in the stream.
    struct Received
    {
        Command command = Command::Reiniciar;
        // Ligar only: the station's MAC address and the magic-packet password, six bytes each.
        std::string mac;
        std::string password;

        bool operator==(const Received& other) const
        {
            return command == other.command && mac == other.mac && password == other.password;
        }
        bool operator!=(const Received& other) const { return !(*this == other); }
    };

    // The word of a command on the wire ("REINICIAR", "DESLIGAR", "CAPMAC", "LIGAR"); Ligar's
    // digits follow its word.
    static std::string commandText(Command command);
    // Bytes of the longest command, digits included.
    static int longestCommandLength();
    // Most bytes kept between reads: a command split over reads needs at most this much of
    // its start kept back; anything longer would already be a whole command.
    static int maxTailLength() { return longestCommandLength() - 1; }
    // Most bytes the agent takes from the server in one read: whatever a hostile server sends,
    // no more than this is held before it is matched and dropped.
    static constexpr int kMaxReadBytes = 64 * 1024;

    // One read's bytes. Returns the commands completed by them, in stream order, each
    // occurrence once. Matching is exact (upper case, Ligar's digits too) and leftmost, and a
    // byte belongs to at most one command. Only the longest end of the stream that could still
    // begin a command is kept for the next call.
    std::vector<Received> feed(const char* bytes, std::size_t size);
    std::vector<Received> feed(const std::string& bytes) { return feed(bytes.data(), bytes.size()); }

    // Forgets the kept bytes (a new connection starts a new stream); they count as ignored, and
    // the count goes on.
    void reset()
    {
        m_ignored += static_cast<std::int64_t>(m_tail.size());
        m_tail.clear();
    }
    const std::string& tail() const { return m_tail; }
    // Bytes fed so far that belong to no command and are no longer kept: every byte fed is
    // in a command, in the tail, or counted here.
    std::int64_t ignoredBytes() const { return m_ignored; }

private:
    std::string m_tail;
    std::int64_t m_ignored = 0;
};
