// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/formatcheck.h"

#include <algorithm>

namespace {

// The most one byte of deflate data can expand to: a length-258 match coded
// in one bit with a one-bit distance code.
constexpr qint64 kDeflateRatio = 1032;
constexpr qint64 kArithmeticMcusPerBit = 64;
// libjpeg works through the whole frame for each scan of a progressive
// picture, and a scan that only ends bands of blocks costs a few bytes: 3000
// such scans make 187 KB that take a minute. Encoders write about ten scans
// and spend at least a bit a block on them all together.
constexpr int kMaxJpegScans = 100;
constexpr qint64 kJpegScansPerBit = 16;

} // namespace

using namespace FormatCheck;

// ---- PNG: the chunks are whole as far as they go, and the deflate data
// can expand to every row.
bool FormatCheck::pngIsComplete(const Bytes &b)
{
    if (!b.startsWith("\x89PNG\r\n\x1a\n", 8) || b.be(12, 4) != 0x49484452) // IHDR
        return false;
    const qint64 width = b.be(16, 4), height = b.be(20, 4);
    const int depth = int(b.u8(24)), colourType = int(b.u8(25));
    static const int channelsOf[] = {1, 0, 3, 1, 2, 0, 4};
    if (width == 0 || height == 0 || colourType > 6 || channelsOf[colourType] == 0)
        return false;
    qint64 compressed = 0;
    for (qint64 at = 8; b.has(at, 8);) {
        const qint64 length = b.be(at, 4);
        const quint32 type = b.be(at + 4, 4);
        if (type == 0x49444154) // IDAT; a cut one counts with what it has
            compressed += std::min(length, b.size() - at - 8);
        if (type == 0x49454e44) // IEND
            break;
        at += 12 + length;
    }
    const qint64 rows = product({height, 1 + rowBytes(width, qint64(depth) * channelsOf[colourType])});
    return canHold(product({compressed, kDeflateRatio}), rows);
}

// A PNG ends with its end chunk; one whose chunks run out before it, each
// well formed as far as it goes, is the beginning of a whole one.
bool FormatCheck::pngIsCutShort(const Bytes &b)
{
    if (!b.startsWith("\x89PNG\r\n\x1a\n", 8) || (b.has(12, 4) && b.be(12, 4) != 0x49484452)) // IHDR
        return false;
    const auto isLetter = [](uint c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    for (qint64 at = 8; b.has(at, 8);) {
        const qint64 length = b.be(at, 4);
        if (length > 0x7fffffff || !isLetter(b.u8(at + 4)) || !isLetter(b.u8(at + 5)) || !isLetter(b.u8(at + 6)) ||
            !isLetter(b.u8(at + 7)))
            return false;
        if (b.be(at + 4, 4) == 0x49454e44) // IEND
            return false;
        at += 12 + length;
    }
    return true;
}

// ---- JPEG: walk the markers to the end of the image, whatever follows it
// (motion photos append a video); every block of the frame needs at least
// one bit of Huffman-coded data.
bool FormatCheck::jpegIsComplete(const Bytes &b)
{
    if (b.u8(0) != 0xff || b.u8(1) != 0xd8)
        return false;
    qint64 width = 0, height = 0, entropyBytes = 0;
    int maxH = 1, maxV = 1;
    bool arithmetic = false, frame = false;
    int scans = 0;
    qint64 at = 2;
    while (true) {
        if (!b.has(at, 2))
            return false;
        if (b.u8(at) != 0xff)
            return false;
        uint marker = b.u8(at + 1);
        if (marker == 0xff) { // fill byte
            ++at;
            continue;
        }
        at += 2;
        if (marker == 0xd9)
            break;
        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01)
            continue;
        const qint64 length = b.be(at, 2);
        if (length < 2 || !b.has(at, length))
            return false;
        const bool sof = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (sof) {
            if (frame)
                return false;
            frame = true;
            arithmetic = marker >= 0xc9;
            height = b.be(at + 3, 2);
            width = b.be(at + 5, 2);
            const int components = int(b.u8(at + 7));
            if (length < 6 + 3 * components)
                return false;
            for (int i = 0; i < components; ++i) {
                const uint sampling = b.u8(at + 9 + 3 * i);
                maxH = std::max(maxH, int(sampling >> 4));
                maxV = std::max(maxV, int(sampling & 15));
            }
        }
        at += length;
        if (marker != 0xda)
            continue;
        if (!frame || ++scans > kMaxJpegScans)
            return false;
        // Entropy-coded data runs to the next marker that is neither a
        // stuffed zero nor a restart marker.
        const qint64 start = at;
        while (b.has(at, 2) &&
               !(b.u8(at) == 0xff && b.u8(at + 1) != 0 && !(b.u8(at + 1) >= 0xd0 && b.u8(at + 1) <= 0xd7)))
            ++at;
        entropyBytes += at - start;
    }
    if (!frame || scans == 0 || width == 0 || height == 0)
        return false;
    const qint64 mcus = ((width + 8 * maxH - 1) / (8 * maxH)) * ((height + 8 * maxV - 1) / (8 * maxV));
    const qint64 pixelsPerMcu = qint64(64) * maxH * maxV;
    // An arithmetic coder can spend far below a bit on a likely block, so
    // nothing is proven there; no real picture comes near 64 blocks a bit.
    const qint64 mcusPerBit = arithmetic ? kArithmeticMcusPerBit : 1;
    const qint64 held = product({entropyBytes, 8, mcusPerBit, pixelsPerMcu});
    return canHold(held, mcus * pixelsPerMcu) &&
           canHold(product({held, kJpegScansPerBit}), product({scans, mcus, pixelsPerMcu}));
}
