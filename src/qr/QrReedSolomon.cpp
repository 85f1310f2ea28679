// The field and generator tables are built at compile time; encoding is a plain polynomial
// division through a shift register of eccCount bytes.
#include "qr/QrReedSolomon.h"

#include <array>
#include <cassert>

#include "qr/QrTables.h"

namespace {

struct GfTables {
    std::array<uint8_t, 256> exp{};  // exp[255] repeats exp[0] so exp[i % 255] is never needed
    std::array<int, 256> log{};
};

constexpr GfTables buildGfTables()
{
    GfTables t{};
    int x = 1;
    for (int i = 0; i < 255; ++i) {
        t.exp[i] = static_cast<uint8_t>(x);
        t.log[x] = i;
        x <<= 1;
        if (x & 0x100)
            x ^= 0x11D;
    }
    t.exp[255] = t.exp[0];
    return t;
}

constexpr GfTables kGf = buildGfTables();

constexpr uint8_t gfMul(uint8_t a, uint8_t b)
{
    if (a == 0 || b == 0)
        return 0;
    return kGf.exp[(kGf.log[a] + kGf.log[b]) % 255];
}

// kGenerators[n][i]: coefficient of x^i of the generator with n error-correction codewords.
using GeneratorTable =
    std::array<std::array<uint8_t, kQrMaxEccPerBlock + 1>, kQrMaxEccPerBlock + 1>;

constexpr GeneratorTable buildGenerators()
{
    GeneratorTable g{};
    std::array<uint8_t, kQrMaxEccPerBlock + 1> poly{};
    poly[0] = 1;  // the constant polynomial 1
    g[0] = poly;
    for (int n = 1; n <= kQrMaxEccPerBlock; ++n) {
        // Multiply by (x - alpha^(n-1)); subtraction is addition in GF(2^8).
        const uint8_t root = kGf.exp[n - 1];
        for (int i = n; i >= 0; --i) {
            const uint8_t shifted = i > 0 ? poly[i - 1] : 0;
            poly[i] = static_cast<uint8_t>(shifted ^ gfMul(poly[i], root));
        }
        g[n] = poly;
    }
    return g;
}

constexpr GeneratorTable kGenerators = buildGenerators();

}  // namespace

uint8_t QrGfExp(int exponent)
{
    return kGf.exp[((exponent % 255) + 255) % 255];
}

int QrGfLog(uint8_t value)
{
    assert(value != 0);
    return kGf.log[value];
}

uint8_t QrGfMultiply(uint8_t a, uint8_t b)
{
    return gfMul(a, b);
}

uint8_t QrGeneratorCoefficient(int eccCount, int i)
{
    assert(eccCount >= 1 && eccCount <= kQrMaxEccPerBlock && i >= 0 && i <= eccCount);
    return kGenerators[eccCount][i];
}

void QrComputeEcc(const uint8_t* data, int dataCount, int eccCount, uint8_t* ecc)
{
    assert(eccCount >= 1 && eccCount <= kQrMaxEccPerBlock);
    const auto& gen = kGenerators[eccCount];
    for (int i = 0; i < eccCount; ++i)
        ecc[i] = 0;
    // ecc[0] holds the highest power of the running remainder.
    for (int k = 0; k < dataCount; ++k) {
        const uint8_t factor = data[k] ^ ecc[0];
        for (int i = 0; i + 1 < eccCount; ++i) {
            ecc[i] = ecc[i + 1] ^ gfMul(gen[eccCount - 1 - i], factor);
        }
        ecc[eccCount - 1] = gfMul(gen[0], factor);
    }
}
