// Certificates made by a test with OpenSSL: an authority of its own and the server certificates it
// issues, for the hosts, validity times and issuers the test needs (another host, expired, not yet
// valid, an authority nobody trusts), and a TLS server context that presents one.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace testpki {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ContextDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;
using ServerContext = std::unique_ptr<SSL_CTX, ContextDeleter>;

// A certificate and its private key, as PEM text.
struct Identity {
    std::string certificate;
    std::string key;
};

constexpr long kDay = 86400;

inline std::string toPem(X509* certificate, EVP_PKEY* key)
{
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (certificate)
        PEM_write_bio_X509(bio.get(), certificate);
    if (key)
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class Authority {
public:
    explicit Authority(const std::string& name) : m_key(EVP_EC_gen("P-256"))
    {
        m_certificate = make(name, "", m_key.get(), -kDay, 30 * kDay, true);
    }

    std::string Pem() const { return toPem(m_certificate.get(), nullptr); }

    // A server certificate for commonName with the subject alternative names altNames
    // ("DNS:localhost,IP:127.0.0.1"; empty for none), valid from `from` to `to` seconds from now.
    Identity Issue(const std::string& commonName, const std::string& altNames, long from = -kDay,
                   long to = 30 * kDay) const
    {
        Key key(EVP_EC_gen("P-256"));
        Certificate certificate = make(commonName, altNames, key.get(), from, to, false);
        return {toPem(certificate.get(), nullptr), toPem(nullptr, key.get())};
    }

private:
    // Signed by this authority, or by its own key for the authority itself.
    Certificate make(const std::string& commonName, const std::string& altNames, EVP_PKEY* key,
                     long from, long to, bool authority) const
    {
        static long serial = 1;
        Certificate certificate(X509_new());
        X509* c = certificate.get();
        X509_set_version(c, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
        X509_gmtime_adj(X509_getm_notBefore(c), from);
        X509_gmtime_adj(X509_getm_notAfter(c), to);
        X509_set_pubkey(c, key);
        X509_NAME* name = X509_get_subject_name(c);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0);
        X509* issuer = authority ? c : m_certificate.get();
        X509_set_issuer_name(c, X509_get_subject_name(issuer));
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer, c, nullptr, nullptr, 0);
        const auto add = [&](int nid, const std::string& value) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
            if (!extension)
                throw std::runtime_error("cannot make the extension " + value);
            X509_add_ext(c, extension, -1);
            X509_EXTENSION_free(extension);
        };
        if (authority) {
            add(NID_basic_constraints, "critical,CA:TRUE");
            add(NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            add(NID_basic_constraints, "CA:FALSE");
            add(NID_ext_key_usage, "serverAuth");
            if (!altNames.empty())
                add(NID_subject_alt_name, altNames);
        }
        add(NID_subject_key_identifier, "hash");
        if (!X509_sign(c, authority ? key : m_key.get(), EVP_sha256()))
            throw std::runtime_error("cannot sign the certificate of " + commonName);
        return certificate;
    }

    Key m_key;
    Certificate m_certificate;
};

// A TLS server context presenting identity; maxVersion 0 for the library's newest.
inline ServerContext MakeServerContext(const Identity& identity, int maxVersion = 0)
{
    ServerContext ctx(SSL_CTX_new(TLS_server_method()));
    std::unique_ptr<BIO, int (*)(BIO*)> certificate(
        BIO_new_mem_buf(identity.certificate.data(), int(identity.certificate.size())), BIO_free);
    std::unique_ptr<BIO, int (*)(BIO*)> key(
        BIO_new_mem_buf(identity.key.data(), int(identity.key.size())), BIO_free);
    Certificate x509(PEM_read_bio_X509(certificate.get(), nullptr, nullptr, nullptr));
    Key pkey(PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr));
    if (!ctx || !x509 || !pkey || SSL_CTX_use_certificate(ctx.get(), x509.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), pkey.get()) != 1)
        throw std::runtime_error("cannot make the TLS server context");
    if (maxVersion) {
        // Old protocol versions need the lowest security level to be offered at all.
        SSL_CTX_set_security_level(ctx.get(), 0);
        SSL_CTX_set_min_proto_version(ctx.get(), 0);
        SSL_CTX_set_max_proto_version(ctx.get(), maxVersion);
    }
    return ctx;
}

}  // namespace testpki
