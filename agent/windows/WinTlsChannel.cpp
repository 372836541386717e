// SPDX-License-Identifier: GPL-3.0-or-later
#include "WinTlsChannel.h"

#include "WinText.h"

#include <vector>

namespace {

constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY
    | ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

} // namespace

WinTlsChannel::WinTlsChannel(SOCKET socket)
    : m_socket(socket)
{
}

WinTlsChannel::~WinTlsChannel()
{
    if (m_haveContext)
        DeleteSecurityContext(&m_context);
    if (m_haveCredentials)
        FreeCredentialsHandle(&m_credentials);
}

bool WinTlsChannel::sendRaw(const char* data, std::size_t size)
{
    while (size > 0) {
        const int sent = ::send(m_socket, data, int(size), 0);
        if (sent <= 0)
            return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

std::string WinTlsChannel::handshake(const std::wstring& serverName)
{
    SCHANNEL_CRED credentials {};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // The pin decides, not the system's authorities or the name: nothing is checked for us.
    credentials.dwFlags
        = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_NO_SERVERNAME_CHECK;
    TimeStamp expiry;
    SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
        SECPKG_CRED_OUTBOUND, nullptr, &credentials, nullptr, nullptr, &m_credentials, &expiry);
    if (status != SEC_E_OK)
        return "no TLS credentials: " + WinText::error(static_cast<unsigned long>(status));
    m_haveCredentials = true;

    std::wstring name = serverName;
    bool first = true;
    bool needRead = false;
    for (int round = 0; round < 64; ++round) {
        if (needRead) {
            char buffer[16 * 1024];
            const int got = recv(m_socket, buffer, sizeof buffer, 0);
            if (got <= 0)
                return got == 0 ? "the server closed the connection in the TLS handshake"
                                : "TLS handshake: " + WinText::error(WSAGetLastError());
            m_in.append(buffer, std::size_t(got));
        }
        SecBuffer input[2] {};
        input[0].BufferType = SECBUFFER_TOKEN;
        input[0].cbBuffer = ULONG(m_in.size());
        input[0].pvBuffer = m_in.data();
        input[1].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc inputDesc { SECBUFFER_VERSION, 2, input };
        SecBuffer output[1] {};
        output[0].BufferType = SECBUFFER_TOKEN;
        SecBufferDesc outputDesc { SECBUFFER_VERSION, 1, output };
        ULONG attributes = 0;
        status = InitializeSecurityContextW(&m_credentials, first ? nullptr : &m_context, name.data(),
            kRequest, 0, 0, first ? nullptr : &inputDesc, 0, first ? &m_context : nullptr, &outputDesc,
            &attributes, &expiry);
        if (first)
            m_haveContext = true;
        first = false;
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needRead = true;
            continue;
        }
        if (output[0].cbBuffer > 0 && output[0].pvBuffer) {
            const bool sent = sendRaw(static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer);
            FreeContextBuffer(output[0].pvBuffer);
            if (!sent)
                return "TLS handshake: cannot send: " + WinText::error(WSAGetLastError());
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS)
            return "TLS handshake failed: " + WinText::error(static_cast<unsigned long>(status));
        // What the call did not take stays for the next one (or is the first application data).
        if (input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer > 0)
            m_in = m_in.substr(m_in.size() - input[1].cbBuffer);
        else if (status != SEC_I_INCOMPLETE_CREDENTIALS)
            m_in.clear();
        if (status == SEC_E_OK) {
            status = QueryContextAttributesW(&m_context, SECPKG_ATTR_STREAM_SIZES, &m_sizes);
            if (status != SEC_E_OK)
                return "TLS sizes: " + WinText::error(static_cast<unsigned long>(status));
            return {};
        }
        needRead = m_in.empty();
    }
    return "TLS handshake did not end";
}

std::string WinTlsChannel::peerCertificate()
{
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesW(&m_context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK
        || !certificate)
        return {};
    std::string der(reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
    CertFreeCertificateContext(certificate);
    return der;
}

std::string WinTlsChannel::protocol()
{
    SecPkgContext_ConnectionInfo info {};
    if (QueryContextAttributesW(&m_context, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK
        && (info.dwProtocol & 0x00003000)) // SP_PROT_TLS1_3
        return "1.3";
    return "1.2";
}

bool WinTlsChannel::send(const std::string& plain)
{
    std::size_t at = 0;
    while (at < plain.size()) {
        const std::size_t chunk = std::min<std::size_t>(plain.size() - at, m_sizes.cbMaximumMessage);
        std::vector<char> message(m_sizes.cbHeader + chunk + m_sizes.cbTrailer);
        std::copy(plain.begin() + std::ptrdiff_t(at), plain.begin() + std::ptrdiff_t(at + chunk),
            message.begin() + m_sizes.cbHeader);
        SecBuffer buffers[4] {};
        buffers[0] = { m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, message.data() };
        buffers[1] = { ULONG(chunk), SECBUFFER_DATA, message.data() + m_sizes.cbHeader };
        buffers[2]
            = { m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, message.data() + m_sizes.cbHeader + chunk };
        buffers[3] = { 0, SECBUFFER_EMPTY, nullptr };
        SecBufferDesc desc { SECBUFFER_VERSION, 4, buffers };
        if (EncryptMessage(&m_context, 0, &desc, 0) != SEC_E_OK)
            return false;
        if (!sendRaw(message.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer))
            return false;
        at += chunk;
    }
    return true;
}

int WinTlsChannel::decryptBuffered(std::string* plain, std::string* error)
{
    while (!m_in.empty()) {
        SecBuffer buffers[4] {};
        buffers[0] = { ULONG(m_in.size()), SECBUFFER_DATA, m_in.data() };
        buffers[1].BufferType = SECBUFFER_EMPTY;
        buffers[2].BufferType = SECBUFFER_EMPTY;
        buffers[3].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc desc { SECBUFFER_VERSION, 4, buffers };
        const SECURITY_STATUS status = DecryptMessage(&m_context, &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return 1;
        if (status == SEC_I_CONTEXT_EXPIRED)
            return 0;
        if (status != SEC_E_OK) {
            *error = "TLS: " + WinText::error(static_cast<unsigned long>(status));
            return -1;
        }
        std::string extra;
        for (const SecBuffer& buffer : buffers) {
            if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer)
                plain->append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
            else if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer)
                extra.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
        }
        m_in = extra;
    }
    return 1;
}

int WinTlsChannel::receive(std::string* plain, std::string* error)
{
    char buffer[16 * 1024];
    const int got = recv(m_socket, buffer, sizeof buffer, 0);
    if (got == 0)
        return 0;
    if (got < 0) {
        *error = WinText::error(WSAGetLastError());
        return -1;
    }
    m_in.append(buffer, std::size_t(got));
    return decryptBuffered(plain, error);
}
