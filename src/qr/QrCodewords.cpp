// Each codeword goes straight to its interleaved position, so no per-block copy is needed.
#include "qr/QrCodewords.h"

#include "qr/QrReedSolomon.h"

int QrMakeCodewords(const uint8_t* data, const QrLevelBlocks& blocks, uint8_t* out)
{
    const int blockCount = blocks.blockCount();
    const int shortData = blocks.group[0].dataPerBlock;
    const int ecc = blocks.eccPerBlock;
    int dataTotal = 0;
    for (const QrBlockGroup& g : blocks.group)
        dataTotal += g.blocks * g.dataPerBlock;

    int offset = 0;  // of the block's first data codeword in data
    for (int b = 0; b < blockCount; ++b) {
        const bool longBlock = b >= blocks.group[0].blocks;
        const int dataCount = longBlock ? shortData + 1 : shortData;
        // Codeword m of every block in block order; the extra last codeword of the long blocks
        // comes after all others of the data part.
        for (int m = 0; m < shortData; ++m)
            out[m * blockCount + b] = data[offset + m];
        if (longBlock) {
            out[shortData * blockCount + (b - blocks.group[0].blocks)] = data[offset + shortData];
        }
        uint8_t eccBytes[kQrMaxEccPerBlock];
        QrComputeEcc(data + offset, dataCount, ecc, eccBytes);
        for (int m = 0; m < ecc; ++m)
            out[dataTotal + m * blockCount + b] = eccBytes[m];
        offset += dataCount;
    }
    return dataTotal + ecc * blockCount;
}
