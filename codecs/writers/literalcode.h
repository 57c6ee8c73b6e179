// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QtGlobal>

#include <array>
#include <vector>

// A Huffman code for deflate blocks of literals alone (no matches): one code
// for a whole picture, made from the byte counts of a sample of its rows,
// with a code for every byte value, seen in the sample or not, and for the
// end of a block. Entropy coding without a match search is several times
// faster than any deflate level, and for photos hardly larger, since their
// filtered rows hold few matches anyway.
class LiteralCode
{
public:
    explicit LiteralCode(const std::array<quint64, 256> &counts);

    // Bits of one literal (256: end of block), reversed for deflate's bit
    // order, in the low 16 bits; their count above.
    quint32 entry(int symbol) const { return m_table[size_t(symbol)]; }
    // Two literals at once, the first in the low byte of the index: their
    // bits in the low 24, the count above.
    quint32 pair(quint32 index) const { return m_pairs[index]; }
    // Code lengths of the 257 symbols.
    const std::vector<uchar> &lengths() const { return m_lengths; }

    // Bytes that data with these counts packs to under this code.
    double packedBytes(const std::array<quint64, 256> &counts) const;

    // Huffman code lengths of at most maxBits bits; a weight of zero gets
    // no code. The code is complete (deflate's decoders insist) whenever a
    // symbol has a weight: a lone symbol gets a partner.
    static std::vector<uchar> codeLengths(std::vector<quint64> weights, int maxBits);
    // Deflate's canonical codes for the lengths, bit-reversed.
    static std::vector<quint32> canonicalCodes(const std::vector<uchar> &lengths);

private:
    // Two codes of this length fit the 24 bits of a pair.
    static constexpr int kMaxBits = 12;

    std::vector<uchar> m_lengths;
    std::array<quint32, 257> m_table{};
    std::vector<quint32> m_pairs;
};
