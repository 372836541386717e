// SPDX-License-Identifier: GPL-3.0-or-later
#include "WinLan.h"

#include "WinText.h"
#include "agent/common/HexText.h"
#include "agent/common/WakePacket.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <vector>

WinLan::Interface WinLan::holding(std::uint32_t localAddress)
{
    Interface found;
    ULONG size = 16 * 1024;
    std::vector<BYTE> buffer;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        status = GetAdaptersAddresses(AF_INET,
            GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (status != NO_ERROR)
        return found;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next) {
        for (IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast;
             unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (!address || address->sa_family != AF_INET)
                continue;
            const std::uint32_t value = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
            if (value != localAddress)
                continue;
            found.found = true;
            found.name = adapter->FriendlyName ? WinText::utf8(adapter->FriendlyName)
                                               : std::string(adapter->AdapterName);
            if (adapter->PhysicalAddressLength == 6)
                found.mac.assign(reinterpret_cast<const char*>(adapter->PhysicalAddress), 6);
            found.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK || (value >> 24) == 127;
            found.address = value;
            found.prefixLength = unicast->OnLinkPrefixLength;
            return found;
        }
    }
    return found;
}

std::string WinLan::addressText(std::uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "."
        + std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

std::string WinLan::macReply(std::uint32_t localAddress, std::string* interfaceName, std::string* why)
{
    const std::string zero = "MAC000000000000";
    const Interface lan = holding(localAddress);
    *interfaceName = lan.found ? lan.name : std::string();
    if (!lan.found) {
        *why = "no interface has the address " + addressText(localAddress);
        return zero;
    }
    if (lan.mac.empty()) {
        *why = "the interface has no hardware address";
        return zero;
    }
    const bool allZero = lan.mac == std::string(6, '\0');
    // A server stores only a card's own address: the zero form tells it there is none.
    if (allZero || (static_cast<unsigned char>(lan.mac[0]) & 0x01)) {
        *why = "hardware address " + HexText::encode(lan.mac, ':')
            + (allZero ? " is all zero" : " is a broadcast or group address");
        return zero;
    }
    why->clear();
    return "MAC" + HexText::encode(lan.mac);
}

std::string WinLan::relayWake(
    std::uint32_t localAddress, const std::string& mac, const std::string& password, unsigned short port)
{
    const std::string what = "command LIGAR " + HexText::encode(mac);
    if (mac.size() != 6)
        return what + ": not sent, the MAC address is not six bytes";
    const Interface lan = holding(localAddress);
    // Over loopback there is no LAN to wake anything on.
    if (!lan.found || lan.loopback)
        return what + ": not sent, no LAN interface carries the connection (local address "
            + addressText(localAddress) + ")";

    const std::string packet = WakePacket::build(mac, password);
    const std::uint32_t mask
        = lan.prefixLength <= 0 ? 0 : 0xffffffffu << (32 - std::min(lan.prefixLength, 32));
    std::vector<std::uint32_t> destinations { 0xffffffffu };
    if (lan.prefixLength > 0 && lan.prefixLength < 31)
        destinations.push_back((lan.address & mask) | ~mask);

    std::string sends;
    bool anySent = false;
    SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == INVALID_SOCKET)
        return what + ": not sent, no UDP socket: " + WinText::error(WSAGetLastError());
    BOOL on = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(lan.address);
    // From the interface's own address, so the datagrams leave by that interface.
    const bool bound = bind(socket, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0;
    for (const std::uint32_t destination : destinations) {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(destination);
        if (!sends.empty())
            sends += ", ";
        sends += addressText(destination);
        const int sent = bound ? sendto(socket, packet.data(), int(packet.size()), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to)
                               : SOCKET_ERROR;
        if (sent == int(packet.size()))
            anySent = true;
        else
            sends += " failed (" + WinText::error(WSAGetLastError()) + ")";
    }
    closesocket(socket);
    return what + ": " + (anySent ? "sent" : "not sent") + " on " + lan.name + " to port "
        + std::to_string(port) + ": " + sends;
}
