// The final codeword sequence of a symbol: data codewords split into blocks, each block's
// Reed-Solomon codewords, both interleaved block by block.
#pragma once

#include <cstdint>

#include "qr/QrTables.h"

// data holds the version's data codewords for the level; out receives data and error-correction
// codewords interleaved (totalCodewords of the version). Returns the number written.
int QrMakeCodewords(const uint8_t* data, const QrLevelBlocks& blocks, uint8_t* out);
