#include "session/TlsClient.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace {

constexpr char kUnverifiedText[] = "服务器证书无法验证";
constexpr char kWrongHostText[] = "服务器证书不属于该主机";
constexpr char kExpiredText[] = "服务器证书已过期";
constexpr char kNotYetValidText[] = "服务器证书尚未生效";
constexpr char kBrokenText[] = "TLS连接出错";
constexpr char kCaFileText[] = "额外CA证书文件无法读取";

// The library's queued errors of this thread, oldest first, and the queue emptied.
std::string queuedErrors()
{
    std::string reasons;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        if (!reasons.empty())
            reasons += "; ";
        reasons += text;
    }
    return reasons;
}

bool isAddress(const std::string& host)
{
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The text the window shows for a certificate the verification refused.
const char* verifyText(long result)
{
    switch (result) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return kWrongHostText;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return kExpiredText;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return kNotYetValidText;
        default:
            return kUnverifiedText;
    }
}

}  // namespace

std::unique_ptr<TlsClient> TlsClient::Make(const std::string& host, const std::string& extraCaFile,
                                           TlsFailure& failure)
{
    ERR_clear_error();
    std::unique_ptr<TlsClient> client(new TlsClient);
    client->m_ctx.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX* ctx = client->m_ctx.get();
    // The system's authorities from their hashed folder (/etc/ssl/certs, or SSL_CERT_DIR), where
    // the verification reads only the issuers it needs. The bundle file holds the same
    // authorities, but loading it whole took 50 ms of every attempt, against under 1 ms.
    if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_default_verify_dir(ctx) != 1) {
        failure = {kTlsHandshakeFailedText, "TLS set-up: " + queuedErrors()};
        return nullptr;
    }
    // The shop's own authority is trusted in addition to the system's, not instead of it.
    if (!extraCaFile.empty() &&
        SSL_CTX_load_verify_locations(ctx, extraCaFile.c_str(), nullptr) != 1) {
        failure = {kCaFileText, "Extra CA File \"" + extraCaFile + "\": " + queuedErrors()};
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);

    client->m_ssl.reset(SSL_new(ctx));
    client->m_in = BIO_new(BIO_s_mem());
    client->m_out = BIO_new(BIO_s_mem());
    SSL* ssl = client->m_ssl.get();
    if (!ssl || !client->m_in || !client->m_out) {
        BIO_free(client->m_in);
        BIO_free(client->m_out);
        failure = {kTlsHandshakeFailedText, "TLS set-up: " + queuedErrors()};
        return nullptr;
    }
    SSL_set_bio(ssl, client->m_in, client->m_out);
    SSL_set_connect_state(ssl);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is checked against the certificate's address entries and is never sent as SNI,
    // which names hosts only.
    const bool checked = isAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                         : SSL_set1_host(ssl, host.c_str()) == 1 &&
                                               SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    if (!checked) {
        failure = {kTlsHandshakeFailedText, "TLS set-up for \"" + host + "\": " + queuedErrors()};
        return nullptr;
    }
    return client;
}

void TlsClient::Received(std::string_view bytes)
{
    if (!bytes.empty())
        BIO_write(m_in, bytes.data(), static_cast<int>(bytes.size()));
}

std::string TlsClient::TakeOutput()
{
    std::string output(BIO_ctrl_pending(m_out), '\0');
    if (!output.empty()) {
        const int n = BIO_read(m_out, output.data(), static_cast<int>(output.size()));
        output.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    return output;
}

int TlsClient::Handshake()
{
    ERR_clear_error();
    const int result = SSL_do_handshake(m_ssl.get());
    if (result == 1)
        return 1;
    if (SSL_get_error(m_ssl.get(), result) == SSL_ERROR_WANT_READ)
        return 0;
    fail(kTlsHandshakeFailedText, "TLS handshake");
    return -1;
}

int TlsClient::Read(std::string& plain)
{
    for (;;) {
        char chunk[16384];
        ERR_clear_error();
        const int n = SSL_read(m_ssl.get(), chunk, sizeof chunk);
        if (n > 0) {
            plain.append(chunk, static_cast<size_t>(n));
            continue;
        }
        const int error = SSL_get_error(m_ssl.get(), n);
        if (error == SSL_ERROR_WANT_READ)
            return 1;
        if (error == SSL_ERROR_ZERO_RETURN)
            return 0;
        fail(kBrokenText, "TLS read");
        return -1;
    }
}

bool TlsClient::Write(std::string_view plain)
{
    // The output is memory that grows as needed: a write takes everything at once.
    ERR_clear_error();
    size_t written = 0;
    if (!plain.empty() && SSL_write_ex(m_ssl.get(), plain.data(), plain.size(), &written) != 1) {
        fail(kBrokenText, "TLS write");
        return false;
    }
    return true;
}

void TlsClient::Shutdown()
{
    ERR_clear_error();
    SSL_shutdown(m_ssl.get());
    ERR_clear_error();
}

void TlsClient::fail(const char* text, const std::string& action)
{
    const std::string reasons = queuedErrors();
    const long verify = SSL_get_verify_result(m_ssl.get());
    if (verify == X509_V_OK) {
        m_failure = {text, action + ": " + (reasons.empty() ? "no reason given" : reasons)};
        return;
    }
    std::string detail = action + ": " + X509_verify_cert_error_string(verify);
    // The server's own certificate says which host it was made for.
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(m_ssl.get());
        chain && sk_X509_num(chain) > 0) {
        const CHandle<BIO, BIO_free> subject(BIO_new(BIO_s_mem()));
        if (subject &&
            X509_NAME_print_ex(subject.get(), X509_get_subject_name(sk_X509_value(chain, 0)), 0,
                               XN_FLAG_RFC2253) >= 0) {
            char* data = nullptr;
            const long length = BIO_get_mem_data(subject.get(), &data);
            detail +=
                " (server certificate " + std::string(data, static_cast<size_t>(length)) + ")";
        }
    }
    if (!reasons.empty())
        detail += "; " + reasons;
    m_failure = {verifyText(verify), detail};
}
