// The service's side of the SCRAM exchange, for tests that play the broker: independent of the
// agent's own primitives.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <string>

namespace reference {

// Two lower-case hex digits per byte, high nibble first. For example, 0xA3 gives 10 then 3, which
// is "a3".
inline std::string hex(const unsigned char* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

// The MD5 as 32 lower-case hex characters. saltedKey chains these texts, not the raw digests.
inline std::string md5Hex(const std::string& text)
{
    unsigned char digest[MD5_DIGEST_LENGTH];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    return hex(digest, length);
}

// The raw 32-byte HMAC-SHA256, returned as binary in a string, not as hex.
inline std::string hmac(const std::string& key, const std::string& message)
{
    unsigned char mac[SHA256_DIGEST_LENGTH];
    unsigned int length = sizeof mac;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
    return std::string(reinterpret_cast<char*>(mac), length);
}

inline std::string base64(const std::string& bytes)
{
    // Room for 4 characters for every started group of 3 bytes, plus the terminator that
    // EVP_EncodeBlock writes. For example, 32 bytes gives 4*11+1 = 45, and the returned count of
    // 44 cuts the terminator off.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

// The salted-password key: PBKDF2 output as 64 lower-case hex characters.
inline std::string saltedKey(const std::string& registrationKey, const std::string& proxyId,
                             const std::string& clientKey, const std::string& salt, int iterations)
{
    const std::string signature = md5Hex(registrationKey + proxyId + clientKey);
    // The PBKDF2 password is this 32-character hex text, not the 16 digest bytes.
    const std::string password = md5Hex(clientKey + signature);
    unsigned char salted[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof salted,
                      salted);
    return hex(salted, sizeof salted);
}

inline std::string clientProof(const std::string& key, const std::string& authMessage)
{
    // The stored key is the SHA-256 of this client key. The proof is the client key XOR
    // HMAC(stored key, authMessage), sent as 44 base64 characters.
    const std::string clientKey = hmac(key, "Client Key");
    unsigned char stored[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(clientKey.data()), clientKey.size(), stored);
    const std::string signature =
        hmac(std::string(reinterpret_cast<char*>(stored), sizeof stored), authMessage);
    std::string proof(32, '\0');
    for (size_t i = 0; i < 32; ++i)
        proof[i] = static_cast<char>(clientKey[i] ^ signature[i]);
    return base64(proof);
}

inline std::string serverVerifier(const std::string& key, const std::string& authMessage)
{
    // Uses the same key as clientProof, with the label "Server Key" in place of the client chain.
    return base64(hmac(hmac(key, "Server Key"), authMessage));
}

}  // namespace reference
