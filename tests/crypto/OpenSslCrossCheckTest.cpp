// Compares our hashes with OpenSSL's over many random inputs, lengths and chunkings, on every
// SHA-256 engine. The seed is fixed so that a failure can be replayed.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <string>

#include "crypto/HmacSha256.h"
#include "crypto/Md5.h"
#include "crypto/Pbkdf2.h"
#include "crypto/Sha256.h"
#include "crypto/Sha256Engines.h"

namespace {

// Hashes data in one EVP_Digest call; a failure is recorded without stopping the test, and the
// bytes come back at the length OpenSSL reports.
std::string opensslDigest(const EVP_MD* md, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) != 1)
        ADD_FAILURE() << "EVP_Digest failed";
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string opensslHmac(const std::string& message, const std::string& key)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC signals failure with a null result; its key length is an int, hence the cast.
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &length))
        ADD_FAILURE() << "HMAC failed";
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string opensslPbkdf2(const std::string& password, const std::string& salt, int iterations,
                          std::size_t length)
{
    // Pre-sized to the wanted length, because PKCS5_PBKDF2_HMAC writes exactly that many bytes
    // into the buffer it is given.
    std::string out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), int(salt.size()),
                          iterations, EVP_sha256(), int(length),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        ADD_FAILURE() << "PKCS5_PBKDF2_HMAC failed";
    return out;
}

// gtest builds a fresh fixture for each test and parameter, so every engine's run starts from the
// same seed and sees the same inputs.
class OpenSslCrossCheckTest : public Sha256EngineTest {
protected:
    std::string randomBytes(std::size_t length)
    {
        std::string s(length, '\0');
        // Only the low byte of each 32-bit draw is kept.
        for (char& c : s)
            c = char(m_random() & 0xff);
        return s;
    }
    std::size_t randomLength(std::size_t max)
    {
        // The range is inclusive, so randomLength(max) can return both 0 and max.
        return std::uniform_int_distribution<std::size_t>(0, max)(m_random);
    }

    std::mt19937 m_random{20240613};
};
ORVO_FOR_EACH_SHA256_ENGINE(OpenSslCrossCheckTest);

TEST_P(OpenSslCrossCheckTest, Sha256)
{
    for (int round = 0; round < 600; ++round) {
        // The first 300 rounds take lengths 0 to 299 in order, covering every tail length over
        // several 64-byte blocks; later rounds draw up to 5000 bytes.
        const std::string data = randomBytes(round < 300 ? round : randomLength(5000));
        // Fed in random chunks, so the buffering is exercised along with the compression.
        crypto::Sha256Context ctx;
        crypto::sha256Init(ctx);
        for (std::size_t at = 0; at < data.size();) {
            // Chunks run from 1 to 151 bytes, never zero, so the loop always advances; substr
            // clamps the last chunk at the end of the data.
            const std::size_t chunk = 1 + randomLength(150);
            crypto::sha256Update(ctx, std::string_view(data).substr(at, chunk));
            at += chunk;
        }
        std::string streamed(32, '\0');
        crypto::sha256Final(ctx, reinterpret_cast<uint8_t*>(streamed.data()));

        const std::string expected = opensslDigest(EVP_sha256(), data);
        // ASSERT stops at the first mismatch, so a failure reports the first differing length, not
        // hundreds of them.
        ASSERT_EQ(crypto::sha256(data), expected) << "length " << data.size();
        ASSERT_EQ(streamed, expected) << "length " << data.size();
    }
}

TEST_P(OpenSslCrossCheckTest, HmacSha256)
{
    for (int round = 0; round < 400; ++round) {
        // Keys of 0 to 149 bytes in order, then up to 300, cover keys shorter than, equal to and
        // longer than the 64-byte block.
        const std::string key = randomBytes(round < 150 ? round : randomLength(300));
        const std::string message = randomBytes(randomLength(400));
        ASSERT_EQ(crypto::hmacSha256(message, key), opensslHmac(message, key))
            << "key length " << key.size() << ", message length " << message.size();
    }
}

TEST_P(OpenSslCrossCheckTest, Pbkdf2HmacSha256)
{
    for (int round = 0; round < 60; ++round) {
        const std::string password = randomBytes(randomLength(100));
        const std::string salt = randomBytes(randomLength(100));
        // Iterations run from 1 to 3001, and output lengths from 1 to 101 bytes, so many outputs
        // span several 32-byte HMAC blocks.
        const int iterations = 1 + int(randomLength(3000));
        const std::size_t length = 1 + randomLength(100);
        ASSERT_EQ(crypto::pbkdf2HmacSha256(password, salt, iterations, length),
                  opensslPbkdf2(password, salt, iterations, length))
            << "password length " << password.size() << ", salt length " << salt.size()
            << ", iterations " << iterations << ", output length " << length;
    }
}

// MD5 does not use SHA-256, so running it on both engines only repeats it; that is cheap.
TEST_P(OpenSslCrossCheckTest, Md5WithDigestsTakenAlongTheWay)
{
    for (int round = 0; round < 400; ++round) {
        const std::string data = randomBytes(round < 200 ? round : randomLength(3000));
        crypto::Md5 md5;
        for (std::size_t at = 0; at < data.size();) {
            const std::size_t chunk = 1 + randomLength(100);
            md5.update(std::string_view(data).substr(at, chunk));
            at += chunk;
            // About one chunk in three, the running digest is compared with OpenSSL's digest of
            // the prefix read so far, which relies on digest() not ending the message.
            if (m_random() % 3 == 0) {
                ASSERT_EQ(md5.digest(), opensslDigest(EVP_md5(), data.substr(0, at)));
            }
        }
        ASSERT_EQ(md5.digest(), opensslDigest(EVP_md5(), data)) << "length " << data.size();
    }
}

}  // namespace
