// Reed-Solomon error correction over GF(256) with the primitive polynomial 0x11D, as QR Code
// blocks use it.
#pragma once

#include <cstdint>

// Exponent and logarithm tables of GF(256): QrGfExp(i) = alpha^i, QrGfLog(QrGfExp(i)) = i.
uint8_t QrGfExp(int exponent);
int QrGfLog(uint8_t value);
uint8_t QrGfMultiply(uint8_t a, uint8_t b);

// Coefficient i (of x^i, 0 <= i <= eccCount) of the generator polynomial
// (x - alpha^0)(x - alpha^1)...(x - alpha^(eccCount-1)); eccCount 1 to 30. The leading
// coefficient is 1.
uint8_t QrGeneratorCoefficient(int eccCount, int i);

// Writes the eccCount error-correction codewords of the block data[0..dataCount) to ecc, the
// remainder of data(x) * x^eccCount divided by the generator, highest power first.
void QrComputeEcc(const uint8_t* data, int dataCount, int eccCount, uint8_t* ecc);
