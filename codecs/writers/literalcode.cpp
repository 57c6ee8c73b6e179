// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/writers/literalcode.h"

#include <algorithm>
#include <utility>

// Builds a length-limited Huffman code from byte counts and lays it out as lookup tables for
// packing. The constructor turns counts into weights, codeLengths() turns those into lengths and
// canonicalCodes() into bits, from which the single and pair tables are filled. The two static
// steps also work alone, for other alphabets.
LiteralCode::LiteralCode(const std::array<quint64, 256> &counts)
{
    std::vector<quint64> weights(257);
    // Adding 1 gives unseen bytes a code, while the factor 16 keeps that from distorting the rest:
    // counts 0 and 10 become 1 and 161.
    for (int i = 0; i < 256; ++i)
        weights[size_t(i)] = counts[size_t(i)] * 16 + 1;
    weights[256] = 1;
    m_lengths = codeLengths(weights, kMaxBits);
    const std::vector<quint32> codes = canonicalCodes(m_lengths);
    for (size_t i = 0; i < 257; ++i)
        m_table[i] = codes[i] | quint32(m_lengths[i]) << 16;
    m_pairs.resize(65536);
    // With lengths 5 and 7, the second code starts at bit 5 and the top byte holds 12.
    for (size_t a = 0; a < 256; ++a)
        for (size_t b = 0; b < 256; ++b)
            m_pairs[a | b << 8] = (codes[a] | codes[b] << m_lengths[a]) | quint32(m_lengths[a] + m_lengths[b]) << 24;
}

// Counts only the literals' bits, without block header or end-of-block code.
double LiteralCode::packedBytes(const std::array<quint64, 256> &counts) const
{
    double bits = 0;
    for (size_t i = 0; i < 256; ++i)
        bits += double(counts[i]) * m_lengths[i];
    return bits / 8;
}

// Where the tree comes out too deep, the weights are halved until it fits.
std::vector<uchar> LiteralCode::codeLengths(std::vector<quint64> weights, int maxBits)
{
    const size_t n = weights.size();
    std::vector<uchar> lengths(n, 0);
    for (;;) {
        using Node = std::pair<quint64, int>;
        std::vector<Node> heap;
        // Leaves are nodes 0 to n - 1 and merged nodes follow from n. There are at most n - 1
        // merges, so 2n slots suffice.
        std::vector<int> parent(2 * n, -1);
        for (size_t i = 0; i < n; ++i)
            if (weights[i] > 0)
                heap.push_back({weights[i], int(i)});
        if (heap.empty())
            return lengths;
        if (heap.size() == 1) {
            // A complete code needs two symbols.
            const int only = heap[0].second;
            lengths[size_t(only)] = 1;
            lengths[only == 0 ? 1 : 0] = 1;
            return lengths;
        }
        // The standard heap keeps its largest element on top; the reversed comparison brings up
        // the lightest node instead.
        auto greater = [](const Node &a, const Node &b) { return a.first > b.first; };
        std::make_heap(heap.begin(), heap.end(), greater);
        int next = int(n);
        while (heap.size() > 1) {
            std::pop_heap(heap.begin(), heap.end(), greater);
            const Node a = heap.back();
            heap.pop_back();
            std::pop_heap(heap.begin(), heap.end(), greater);
            const Node b = heap.back();
            heap.pop_back();
            parent[size_t(a.second)] = parent[size_t(b.second)] = next;
            heap.push_back({a.first + b.first, next++});
            std::push_heap(heap.begin(), heap.end(), greater);
        }
        int deepest = 0;
        for (size_t i = 0; i < n; ++i) {
            if (weights[i] == 0)
                continue;
            int depth = 0;
            // A symbol's code length is its number of steps up to the root, which has parent -1.
            for (int node = int(i); parent[size_t(node)] >= 0; node = parent[size_t(node)])
                ++depth;
            lengths[i] = uchar(depth);
            deepest = std::max(deepest, depth);
        }
        if (deepest <= maxBits)
            return lengths;
        // Rounding up keeps a used symbol's weight at 1 or more, so none loses its code: 1 and 5
        // become 1 and 3. Weights draw level and the tree flattens, but maxBits must still leave
        // room for all used symbols.
        for (quint64 &w : weights)
            if (w > 0)
                w = (w + 1) / 2;
    }
}

// Lengths must be below 16. For lengths 2, 1, 3, 3 the first codes are 0, 10 and 110 for one, two
// and three bits, so the symbols get 10, 0, 110 and 111 before reversal.
std::vector<quint32> LiteralCode::canonicalCodes(const std::vector<uchar> &lengths)
{
    int count[16] = {};
    for (uchar l : lengths)
        ++count[l];
    // Symbols without a code must not push up the first one-bit code.
    count[0] = 0;
    quint32 next[16] = {};
    quint32 code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + quint32(count[bits - 1])) << 1;
        next[bits] = code;
    }
    std::vector<quint32> codes(lengths.size(), 0);
    for (size_t i = 0; i < lengths.size(); ++i) {
        const int l = lengths[i];
        if (l == 0)
            continue;
        const quint32 c = next[l]++;
        // Deflate sends a Huffman code from its top bit, but BitWriter sends the low bit first, so
        // 110 is kept as 011.
        quint32 reversed = 0;
        for (int b = 0; b < l; ++b)
            reversed |= ((c >> b) & 1) << (l - 1 - b);
        codes[i] = reversed;
    }
    return codes;
}
