// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The agent link's words as they travel between the console and the station agent: commands, the reply tag,
// sizes and limits. The words and ports are spelled once, in the standard C++ both agents share; the
// console takes them from there.

#include "agent/common/AgentWords.h"

#include <QByteArray>

namespace Protocol {

// The plain TCP port the agents connect to.
constexpr quint16 kAgentPort = AgentWords::kAgentPort;
// The TLS port of trusted agents: the same command words, after the agent's hello.
constexpr quint16 kAgentTlsPort = AgentWords::kAgentTlsPort;
// The UDP port the magic packet is sent to unless a setting names another.
constexpr quint16 kWakePort = AgentWords::kWakePort;

// Commands the console sends, unframed, as these bytes exactly.
inline constexpr auto& kReiniciar = AgentWords::kReiniciar;
inline constexpr auto& kDesligar = AgentWords::kDesligar;
inline constexpr auto& kCapMac = AgentWords::kCapMac;
// Wake a station on the agent's own LAN: this word, then the station's MAC address and the
// magic-packet password, each as 12 upper-case hexadecimal digits, in one write
// ("LIGAR001A2B3C4D5E000000000000"). No other word lies inside it, and it lies inside
// none: "DESLIGAR" holds "LIGAR", but never with the digits after it.
inline constexpr auto& kLigar = AgentWords::kLigar;
constexpr int kLigarHexDigits = AgentWords::kLigarHexDigits; // of the MAC address, then again of the password
constexpr int kLigarLength = AgentWords::kLigarLength;

// The agent's answer to kCapMac: this tag, then the MAC text (12 hex digits).
inline constexpr auto& kMacTag = AgentWords::kMacTag;
// Characters of the reply taken as the MAC text, after the tag.
constexpr int kMacTextLength = 18;
// A reply longer than this, or slower than this, is given up.
constexpr int kMaxReplyBytes = 64;
// The reply to a MAC request is waited for as long as the connection stays open, up to this: a busy
// station answers late, and its answer is as good then.
constexpr qint64 kReplyTimeoutMs = 30000;

// Over TLS the agent speaks first, once: kHelloWord, a blank, kHelloVersion, a blank, the site
// token, a line feed ("OLA 1 <token>\n"). A hello longer than kMaxHelloBytes, or none within
// kHelloTimeoutMs of the handshake, closes the connection.
inline constexpr auto& kHelloWord = AgentWords::kHelloWord;
inline constexpr auto& kHelloVersion = AgentWords::kHelloVersion;
constexpr int kMaxHelloBytes = 256;
constexpr qint64 kHelloTimeoutMs = 5000;

inline QByteArray bytes(const char* word)
{
    return QByteArray(word);
}

// The kLigar command for a six-byte MAC address and a six-byte password.
inline QByteArray ligar(const QByteArray& mac, const QByteArray& password)
{
    return QByteArray(kLigar) + mac.toHex().toUpper() + password.toHex().toUpper();
}

} // namespace Protocol
