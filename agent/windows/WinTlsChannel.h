// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TLS through Windows' own SChannel over a connected socket, with no certificate store in it: the
// server's certificate is handed to the caller, who trusts it only if it is the pinned one.

#include <string>

// clang-format off
#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
// clang-format on

class WinTlsChannel
{
public:
    explicit WinTlsChannel(SOCKET socket);
    ~WinTlsChannel();
    WinTlsChannel(const WinTlsChannel&) = delete;
    WinTlsChannel& operator=(const WinTlsChannel&) = delete;

    // Runs the client handshake (TLS 1.2), reads blocking on the socket. Empty on success,
    // else what failed. Nothing the server sent after it is looked at yet.
    std::string handshake(const std::wstring& serverName);
    // The DER bytes of the certificate the server presented; empty when none.
    std::string peerCertificate();
    // "1.2" or "1.3".
    std::string protocol();
    bool send(const std::string& plain);
    // The socket is readable: reads once and appends what it decrypts to *plain. 1 when the
    // connection goes on, 0 when the server closed it, -1 on an error (*error says which).
    int receive(std::string* plain, std::string* error);
    // Bytes decrypted while still in the handshake's last read: none is application data
    // until the caller has checked the certificate.
    bool hasBuffered() const { return !m_in.empty(); }
    int decryptBuffered(std::string* plain, std::string* error);

private:
    bool sendRaw(const char* data, std::size_t size);

    SOCKET m_socket;
    CredHandle m_credentials {};
    CtxtHandle m_context {};
    bool m_haveCredentials = false;
    bool m_haveContext = false;
    std::string m_in; // received, not yet decrypted
    SecPkgContext_StreamSizes m_sizes {};
};
