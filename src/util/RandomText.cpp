/*
 * Draws random numbers and texts from the kernel through getrandom. fillRandom gathers the bytes,
 * RandomBelow turns them into an evenly spread index, and RandomText picks alphabet characters
 * with it.
 */
#include "util/RandomText.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace {

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789!#$%&'()*+-./:;<>?@[]^_{}~";
static_assert(sizeof kAlphabet - 1 == 62);

void fillRandom(void* buffer, size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    // getrandom may return fewer bytes than asked for, so the loop keeps filling until every byte
    // is set; an EINTR is retried and any other failure throws.
    while (size > 0) {
        const ssize_t n = getrandom(bytes, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("the system random source failed");
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

unsigned RandomBelow(unsigned bound)
{
    // Rejection sampling keeps every value equally likely.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    // Example with bound 62: UINT32_MAX % 62 is 3, so limit is 4294967292, a multiple of 62. The
    // four values at or above it are drawn again, so each remainder comes from the same number of
    // values.
    uint32_t value;
    do {
        fillRandom(&value, sizeof value);
    } while (value >= limit);
    return value % bound;
}

std::string RandomText(int length)
{
    std::string text;
    for (int i = 0; i < length; ++i)
        text += kAlphabet[RandomBelow(sizeof kAlphabet - 1)];
    return text;
}
