// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The agent link's words and sizes as both agents (Linux and Windows) need them, in standard C++ only.
// The console's core/Protocol.h takes its words and ports from here, so they are spelled once.

namespace AgentWords {

constexpr unsigned short kAgentPort = 200;
constexpr unsigned short kAgentTlsPort = 201;
constexpr unsigned short kWakePort = 2050;

constexpr char kReiniciar[] = "REINICIAR";
constexpr char kDesligar[] = "DESLIGAR";
constexpr char kCapMac[] = "CAPMAC";
constexpr char kLigar[] = "LIGAR";
constexpr int kLigarHexDigits = 12;
constexpr int kLigarLength = int(sizeof(kLigar)) - 1 + 2 * kLigarHexDigits;
constexpr char kMacTag[] = "MAC";

constexpr char kHelloWord[] = "OLA";
constexpr char kHelloVersion[] = "1";

} // namespace AgentWords
