#pragma once
// The agent link's words as they travel between the console and the station agent: commands, the reply tag,
// sizes and limits.

#include <QByteArray>

namespace Protocol {

// The plain TCP port the agents connect to.
constexpr quint16 kAgentPort = 200;

// Commands the console sends, unframed, as these bytes exactly.
constexpr char kReiniciar[] = "REINICIAR";
constexpr char kDesligar[] = "DESLIGAR";
constexpr char kCapMac[] = "CAPMAC";

// The agent's answer to kCapMac: this tag, then the MAC text (12 hex digits).
constexpr char kMacTag[] = "MAC";
// Characters of the reply taken as the MAC text, after the tag.
constexpr int kMacTextLength = 18;
// A reply longer than this, or slower than this, is given up.
constexpr int kMaxReplyBytes = 64;
constexpr qint64 kReplyTimeoutMs = 3000;

inline QByteArray bytes(const char* word)
{
    return QByteArray(word);
}

} // namespace Protocol
