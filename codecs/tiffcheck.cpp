// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/imagecompleteness.h"

using namespace FormatCheck;

namespace {

// LZW as in TIFF: a 12-bit code stands for at most 4094 bytes.
constexpr qint64 kLzwRatio = 2730;
// PackBits: two bytes for a run of 128.
constexpr qint64 kPackBitsRatio = 64;

} // namespace

// ---- TIFF: the first directory and every strip or tile it lists are
// there, and those strips can expand to the picture.
bool FormatCheck::tiffIsComplete(const Bytes &b)
{
    const bool little = b.startsWith("II*\0", 4);
    if (!little && !b.startsWith("MM\0*", 4))
        return false;
    auto get = [&](qint64 at, int count) { return little ? b.le(at, count) : b.be(at, count); };
    const qint64 ifd = get(4, 4);
    const qint64 entries = get(ifd, 2);
    if (!b.has(ifd, 2 + 12 * entries))
        return false;
    qint64 width = 0, height = 0, bitsPerSample = 1, samples = 1, compression = 1;
    struct Array { qint64 count = 0, type = 0, at = 0; } offsets, counts;
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 e = ifd + 2 + 12 * i;
        const quint32 tag = get(e, 2), type = get(e + 2, 2), count = get(e + 4, 4);
        static const int sizeOf[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
        const int typeSize = type < 14 ? sizeOf[type] : 8;
        const qint64 valueAt = typeSize * qint64(count) <= 4 ? e + 8 : qint64(get(e + 8, 4));
        // libtiff takes a colour map or any other array cut short as it is.
        if (!b.has(valueAt, typeSize * qint64(count)))
            return false;
        const int size = type == 3 || type == 4 || type == 1 ? typeSize : 0;
        const qint64 first = size ? get(valueAt, size) : 0;
        switch (tag) {
        case 256: width = first; break;
        case 257: height = first; break;
        case 258: bitsPerSample = first; break;
        case 259: compression = first; break;
        case 277: samples = first; break;
        case 273: case 324: offsets = {count, size, valueAt}; break;
        case 279: case 325: counts = {count, size, valueAt}; break;
        }
    }
    if (width == 0 || height == 0 || offsets.count == 0 || offsets.count != counts.count || !offsets.type ||
        !counts.type || !b.has(offsets.at, offsets.count * offsets.type) || !b.has(counts.at, counts.count * counts.type))
        return false;
    qint64 stored = 0;
    for (qint64 i = 0; i < offsets.count; ++i) {
        const qint64 at = get(offsets.at + i * offsets.type, int(offsets.type));
        const qint64 length = get(counts.at + i * counts.type, int(counts.type));
        if (!b.has(at, length))
            return false;
        // Each strip of a JPEG-compressed TIFF is a JPEG picture of its own.
        if (compression == 7 && !jpegIsComplete(b.sub(at, length)))
            return false;
        stored = std::min(stored + length, kHuge);
    }
    qint64 ratio;
    switch (compression) {
    case 1: ratio = 1; break;
    case 5: ratio = kLzwRatio; break;
    case 8: case 32946: ratio = kDeflateRatio; break;
    case 32773: ratio = kPackBitsRatio; break;
    default: ratio = kUnprovenRatio; break;
    }
    return canHold(product({stored, ratio}), product({height, rowBytes(width, product({bitsPerSample, samples}))}));
}

