// MD5 (RFC 1321) as an object whose digest can be read at any point: taking it does not end the
// computation, and bytes absorbed afterwards extend the same message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace crypto {

class Md5 {
public:
    Md5();
    explicit Md5(std::string_view bytes);
    Md5(const void* data, std::size_t length);

    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    void update(const void* data, std::size_t length);

    // The 16 raw digest bytes of everything absorbed so far.
    std::string digest();
    // The same as 32 lower-case hexadecimal characters.
    std::string hexDigest();

private:
    void transform(const uint8_t block[64]);
    void computeDigest();

    uint32_t m_state[4];
    uint32_t m_count[2];  // bits absorbed, low word first
    uint8_t m_buffer[64];
    uint8_t m_digest[16];
    bool m_digestCurrent = false;
};

}  // namespace crypto
