// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/imagecompleteness.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// Decoded bytes allowed beyond what the data is proven to hold, so that a
// small picture never hangs on an estimate's last byte. Nothing larger than
// this comes from nothing.
constexpr qint64 kSlackBytes = qint64(1) << 20;

// The most one byte of deflate data can expand to: a length-258 match coded
// in one bit with a one-bit distance code.
constexpr qint64 kDeflateRatio = 1032;
// LZW as in TIFF: a 12-bit code stands for at most 4094 bytes.
constexpr qint64 kLzwRatio = 2730;
// PackBits: two bytes for a run of 128.
constexpr qint64 kPackBitsRatio = 64;
// Where no bound can be proven (fax codes, JPEG, LZMA or zstd inside TIFF;
// arithmetic-coded JPEG), a ratio no real picture reaches; beyond that a
// picture is taken for a bomb. The memory budget still stands behind it.
constexpr qint64 kUnprovenRatio = 4096;
constexpr qint64 kArithmeticMcusPerBit = 64;
// libjpeg works through the whole frame for each scan of a progressive
// picture, and a scan that only ends bands of blocks costs a few bytes: 3000
// such scans make 187 KB that take a minute. Encoders write about ten scans
// and spend at least a bit a block on them all together.
constexpr int kMaxJpegScans = 100;
constexpr qint64 kJpegScansPerBit = 16;

// Bounds-checked reading of a range of the data: a read past its end gives
// 0, and `has` tells where that matters.
class Bytes
{
public:
    explicit Bytes(const QByteArray &bytes)
        : m_data(reinterpret_cast<const uchar *>(bytes.constData())), m_begin(0), m_end(bytes.size())
    {
    }
    Bytes(const uchar *data, qint64 begin, qint64 end) : m_data(data), m_begin(begin), m_end(end) {}

    qint64 size() const { return m_end - m_begin; }
    bool has(qint64 at, qint64 length) const { return at >= 0 && length >= 0 && at <= size() - length; }
    Bytes sub(qint64 at, qint64 length) const
    {
        return has(at, length) ? Bytes(m_data, m_begin + at, m_begin + at + length) : Bytes(m_data, 0, 0);
    }
    uint u8(qint64 at) const { return has(at, 1) ? m_data[m_begin + at] : 0; }
    quint32 le(qint64 at, int count) const
    {
        quint32 value = 0;
        for (int i = count - 1; i >= 0; --i)
            value = (value << 8) | u8(at + i);
        return value;
    }
    quint32 be(qint64 at, int count) const
    {
        quint32 value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | u8(at + i);
        return value;
    }
    bool startsWith(const char *text, qint64 length) const
    {
        return has(0, length) && memcmp(m_data + m_begin, text, size_t(length)) == 0;
    }

private:
    const uchar *m_data;
    qint64 m_begin;
    qint64 m_end;
};

// Headers give sizes whose products overflow: these saturate far above any
// size of data.
constexpr qint64 kHuge = qint64(1) << 62;

qint64 product(std::initializer_list<qint64> factors)
{
    qint64 result = 1;
    for (qint64 factor : factors) {
        if (factor <= 0)
            return 0;
        if (result > kHuge / factor)
            return kHuge;
        result *= factor;
    }
    return result;
}

// Whether data known to hold `held` decoded bytes can stand for `claimed`.
bool canHold(qint64 held, qint64 claimed)
{
    return claimed <= std::min(held, kHuge) + kSlackBytes;
}

qint64 rowBytes(qint64 width, qint64 bitsPerPixel)
{
    return (product({width, bitsPerPixel}) + 7) / 8;
}

// ---- PNG: the chunks are whole as far as they go, and the deflate data
// can expand to every row.
bool pngIsComplete(const Bytes &b)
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

// ---- JPEG: walk the markers to the end of the image, whatever follows it
// (motion photos append a video); every block of the frame needs at least
// one bit of Huffman-coded data.
bool jpegIsComplete(const Bytes &b)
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
        while (b.has(at, 2) && !(b.u8(at) == 0xff && b.u8(at + 1) != 0 &&
                                 !(b.u8(at + 1) >= 0xd0 && b.u8(at + 1) <= 0xd7)))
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

// ---- GIF: the blocks up to the end of the first image (the one a paste
// shows) are whole, and its LZW codes give a pixel for every place of it.
qint64 gifLzwPixels(const QByteArray &data, int minCodeSize, qint64 wanted)
{
    if (minCodeSize < 1 || minCodeSize > 11)
        return 0;
    const int clear = 1 << minCodeSize;
    std::vector<quint16> length(4096, 1);
    int codeSize = minCodeSize + 1, next = clear + 2, previous = -1;
    qint64 pixels = 0, bit = 0;
    const qint64 bits = qint64(data.size()) * 8;
    while (bit + codeSize <= bits && pixels < wanted) {
        int code = 0;
        for (int i = 0; i < codeSize; ++i, ++bit)
            code |= ((uchar(data[bit >> 3]) >> (bit & 7)) & 1) << i;
        if (code == clear) {
            codeSize = minCodeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == clear + 1)
            break;
        int produced;
        if (previous < 0) {
            if (code > clear)
                break;
            produced = 1;
        } else {
            if (code > next || (code == next && next >= 4096))
                break;
            produced = code < next ? length[code] : length[previous] + 1;
            if (next < 4096) {
                length[next] = quint16(std::min(length[previous] + 1, 4096));
                ++next;
                if (next == (1 << codeSize) && codeSize < 12)
                    ++codeSize;
            }
        }
        pixels += produced;
        previous = code;
    }
    return pixels;
}

bool gifIsComplete(const Bytes &b)
{
    if (!b.startsWith("GIF87a", 6) && !b.startsWith("GIF89a", 6))
        return false;
    const qint64 screenWidth = b.le(6, 2), screenHeight = b.le(8, 2);
    const uint flags = b.u8(10);
    qint64 at = 13 + ((flags & 0x80) ? 3 * (2 << (flags & 7)) : 0);
    auto skipSubBlocks = [&](QByteArray *into) {
        while (b.has(at, 1)) {
            const qint64 length = b.u8(at++);
            if (length == 0)
                return true;
            if (!b.has(at, length))
                return false;
            if (into)
                for (qint64 i = 0; i < length; ++i)
                    into->append(char(b.u8(at + i)));
            at += length;
        }
        return false;
    };
    while (b.has(at, 1)) {
        const uint kind = b.u8(at++);
        if (kind == 0x21) {
            ++at;
            if (!skipSubBlocks(nullptr))
                return false;
        } else if (kind == 0x2c) {
            const qint64 width = b.le(at + 4, 2), height = b.le(at + 6, 2);
            const uint imageFlags = b.u8(at + 8);
            at += 9 + ((imageFlags & 0x80) ? 3 * (2 << (imageFlags & 7)) : 0);
            if (!b.has(at, 1) || width == 0 || height == 0)
                return false;
            const int minCodeSize = int(b.u8(at++));
            QByteArray lzw;
            if (!skipSubBlocks(&lzw) || gifLzwPixels(lzw, minCodeSize, width * height) < width * height)
                return false;
            // Qt's picture is the logical screen; beyond the first image it
            // is only background.
            const qint64 screen = std::max(screenWidth, width) * std::max(screenHeight, height);
            return canHold(16 * 4 * width * height, 4 * screen);
        } else {
            return false;
        }
    }
    return false;
}

// ---- BMP, as Qt's reader takes it: the pixel data starts at the header's
// offset only where that lies beyond the colour table; the rows before the
// last must all be there; run-length data must reach its end.
bool bmpRunsAreComplete(const Bytes &b, qint64 at, qint64 width, qint64 height, int bits)
{
    // Mirrors where Qt's reader puts each pixel, which decides how many
    // bytes an absolute run takes. Qt leaves pixels that no run covers as
    // the allocation found them, so every one must be covered: skips and
    // early ends (meant as background) would show stale memory.
    const qint64 bpl = (width + 3) / 4 * 4;
    qint64 x = 0, y = 0, p = (height - 1) * bpl, covered = 0;
    const qint64 endp = p + width;
    auto advance = [&](qint64 count) {
        covered += std::clamp<qint64>(width - x, 0, count);
        x += count;
        p += count;
    };
    while (y < height) {
        if (!b.has(at, 2))
            return false;
        qint64 count = b.u8(at), value = b.u8(at + 1);
        at += 2;
        if (count != 0) {
            advance(std::min(count, std::max<qint64>(endp - p, 0)));
        } else if (value == 1) {
            break;
        } else if (value == 0) {
            x = 0;
            ++y;
            p = (height - y - 1) * bpl;
        } else if (value == 2) {
            if (!b.has(at, 2))
                return false;
            x = std::min(x + b.u8(at), width - 1);
            y = std::min(y + b.u8(at + 1), height - 1);
            p = (height - y - 1) * bpl + x;
            at += 2;
        } else {
            value = std::min(value, std::max<qint64>(endp - p, 0));
            const qint64 length = bits == 8 ? value + (value & 1) : (value + 1) / 2 + ((((value & 3) + 1) & 2) == 2);
            if (!b.has(at, length))
                return false;
            at += length;
            advance(value);
        }
    }
    return covered >= width * height;
}

bool bmpIsComplete(const Bytes &b)
{
    if (!b.startsWith("BM", 2))
        return false;
    const qint64 dataOffset = qint32(b.le(10, 4));
    const qint64 headerSize = b.le(14, 4);
    const bool core = headerSize != 40 && headerSize != 64 && headerSize != 108 && headerSize != 124;
    qint64 width, height;
    int bits;
    quint32 compression = 0, coloursUsed = 0;
    if (core) {
        width = qint16(b.le(18, 2));
        height = qint16(b.le(20, 2));
        bits = int(b.le(24, 2));
    } else {
        width = qint32(b.le(18, 4));
        height = qint32(b.le(22, 4));
        bits = int(b.le(28, 2));
        compression = b.le(30, 4);
        coloursUsed = b.le(46, 4);
    }
    height = qAbs(height);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    if (width <= 0 || height == 0 || !b.has(0, 14 + std::min<qint64>(headerSize, 124)))
        return false;
    const qint64 colours = bits > 8 ? 0 : coloursUsed ? coloursUsed : qint64(1) << bits;
    if (colours > 256)
        return false;
    // The colour table is read from the end of the first 40 header bytes.
    qint64 start = 14 + (headerSize >= 108 ? 40 : headerSize) +
                   colours * (headerSize == 12 ? 3 : 4);
    if (!b.has(0, start))
        return false;
    if (dataOffset > start)
        start = dataOffset;
    if (compression == 1 || compression == 2)
        return bmpRunsAreComplete(b, start, width, height, compression == 1 ? 8 : 4);
    const qint64 bpl = (width * bits + 31) / 32 * 4;
    return height <= (b.size() - start) / bpl;
}

// ---- TIFF: the first directory and every strip or tile it lists are
// there, and those strips can expand to the picture.
bool tiffIsComplete(const Bytes &b)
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

// ---- PNM: Qt's header syntax, then every sample; ASCII data must end after
// the last sample's last digit, since a number cut short still reads.
bool pnmIsComplete(const Bytes &b)
{
    if (b.u8(0) != 'P' || b.u8(1) < '1' || b.u8(1) > '6')
        return false;
    const int kind = int(b.u8(1) - '0');
    qint64 at = 2;
    auto isSpace = [](uint c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    auto skipSpace = [&] {
        while (b.has(at, 1)) {
            if (b.u8(at) == '#') {
                while (b.has(at, 1) && b.u8(at) != '\n' && b.u8(at) != '\r')
                    ++at;
            } else if (isSpace(b.u8(at))) {
                ++at;
            } else {
                break;
            }
        }
    };
    // A number, with the one character that ends it; -1 when data ends first.
    auto number = [&]() -> qint64 {
        skipSpace();
        qint64 value = 0;
        const qint64 start = at;
        while (b.has(at, 1) && b.u8(at) >= '0' && b.u8(at) <= '9') {
            value = std::min<qint64>(value * 10 + (b.u8(at) - '0'), qint64(1) << 40);
            ++at;
        }
        if (at == start || !b.has(at, 1))
            return -1;
        return value;
    };
    const qint64 width = number(), height = number();
    const qint64 maxValue = kind == 1 || kind == 4 ? 1 : number();
    if (width <= 0 || height <= 0 || maxValue <= 0)
        return false;
    const qint64 channels = kind == 3 || kind == 6 ? 3 : 1;
    if (kind >= 4) {
        const qint64 start = at + 1; // one whitespace character ends the header
        const qint64 row = kind == 4 ? (width + 7) / 8 : product({width, channels, maxValue > 255 ? 2 : 1});
        return height <= (b.size() - start) / row;
    }
    const qint64 samples = product({width, height, channels});
    if (samples > b.size())
        return false;
    for (qint64 i = 0; i < samples; ++i)
        if (number() < 0)
            return false;
    return true;
}

// ---- XBM: a hex byte for every eight pixels of every row, as Qt's reader
// counts them ("0x" and two hex digits).
bool xbmIsComplete(const QByteArray &bytes)
{
    auto defined = [&](const char *suffix) -> qint64 {
        const qsizetype at = bytes.indexOf(suffix);
        if (at < 0)
            return 0;
        qsizetype i = at + qstrlen(suffix);
        while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t'))
            ++i;
        qint64 value = 0;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && value < 1000000)
            value = value * 10 + (bytes[i++] - '0');
        return value;
    };
    const qint64 width = defined("_width"), height = defined("_height");
    if (width <= 0 || height <= 0)
        return false;
    const qint64 wanted = (width + 7) / 8 * height;
    if (wanted * 4 > bytes.size())
        return false;
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    qint64 found = 0;
    for (qsizetype at = bytes.indexOf("0x"); at >= 0 && found < wanted; at = bytes.indexOf("0x", at + 2)) {
        if (at + 3 >= bytes.size() || !isHex(bytes[at + 2]) || !isHex(bytes[at + 3]))
            return false;
        ++found;
    }
    return found == wanted;
}

// ---- XPM: the values line, and room for every pixel's characters.
bool xpmIsComplete(const QByteArray &bytes)
{
    const qsizetype open = bytes.indexOf('{');
    const qsizetype quote = bytes.indexOf('"', open);
    if (open < 0 || quote < 0)
        return false;
    const QList<QByteArray> values = bytes.mid(quote + 1, 80).split('"').first().simplified().split(' ');
    if (values.size() < 4)
        return false;
    const qint64 width = values[0].toLongLong(), height = values[1].toLongLong();
    const qint64 perPixel = values[3].toLongLong();
    return width > 0 && height > 0 && perPixel > 0 && width <= bytes.size() && height <= bytes.size() &&
           product({width, height, perPixel}) <= bytes.size();
}

// ---- TGA (Qt reads uncompressed true colour only): every pixel before the
// footer that Qt insists on.
bool tgaIsComplete(const Bytes &b)
{
    const qint64 idLength = b.u8(0);
    const qint64 colourMap = b.u8(1) == 1 ? qint64(b.le(5, 2)) * ((b.u8(7) + 7) / 8) : 0;
    const qint64 width = b.le(12, 2), height = b.le(14, 2), bits = b.u8(16);
    if (b.u8(2) != 2 || width == 0 || height == 0)
        return false;
    return b.has(0, 18 + idLength + colourMap + width * height * ((bits + 7) / 8) + 26);
}

// ---- WBMP: multi-byte width and height, then the rows.
bool wbmpIsComplete(const Bytes &b)
{
    qint64 at = 2;
    auto number = [&]() -> qint64 {
        qint64 value = 0;
        for (int i = 0; i < 5 && b.has(at, 1); ++i) {
            const uint c = b.u8(at++);
            value = (value << 7) | (c & 0x7f);
            if (!(c & 0x80))
                return value;
        }
        return -1;
    };
    const qint64 width = number(), height = number();
    if (b.u8(0) != 0 || width <= 0 || height <= 0)
        return false;
    return height <= (b.size() - at) / ((width + 7) / 8);
}

// ---- ICO and CUR: every image the directory lists is there; a PNG inside
// is judged as a PNG, a bitmap by its rows.
bool icoIsComplete(const Bytes &b)
{
    const qint64 count = b.le(4, 2);
    if (b.le(0, 2) != 0 || count == 0 || !b.has(6, 16 * count))
        return false;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 size = b.le(6 + 16 * i + 8, 4), at = b.le(6 + 16 * i + 12, 4);
        if (!b.has(at, size))
            return false;
        const Bytes image = b.sub(at, size);
        if (image.startsWith("\x89PNG", 4)) {
            if (!pngIsComplete(image))
                return false;
            continue;
        }
        const qint64 width = qint32(image.le(4, 4)), height = qint32(image.le(8, 4)) / 2;
        const qint64 bits = image.le(14, 2);
        if (width <= 0 || height <= 0 || bits == 0 || bits > 32)
            return false;
        const qint64 rows = (width * bits + 31) / 32 * 4 + (width + 31) / 32 * 4;
        if (height > size / rows)
            return false;
    }
    return true;
}

// ---- WebP: the RIFF container is whole; libwebp itself refuses data cut
// short within it. What VP8 data can hold has no useful bound, so the
// memory budget (and WebP's 16383 x 16383 at most) stands.
bool webpIsComplete(const Bytes &b)
{
    return b.startsWith("RIFF", 4) && b.has(0, 8 + qint64(b.le(4, 4)));
}

// ---- ICNS: the container and its entries are whole; a PNG inside is
// judged as a PNG. Qt's reader takes the entries' places and lengths from a
// table of contents where there is one, on trust (it allocates each length
// before reading), so that table must list exactly the entries there are.
bool icnsIsComplete(const Bytes &b)
{
    const qint64 total = b.be(4, 4);
    if (!b.startsWith("icns", 4) || !b.has(0, total))
        return false;
    QList<std::pair<quint32, qint64>> entries, listed;
    for (qint64 at = 8; at + 8 <= total;) {
        const quint32 type = b.be(at, 4);
        const qint64 length = b.be(at + 4, 4);
        if (length < 8 || !b.has(at, length) || at + length > total)
            return false;
        const Bytes entry = b.sub(at + 8, length - 8);
        if (entry.startsWith("\x89PNG", 4) && !pngIsComplete(entry))
            return false;
        if (type == 0x544f4320) { // "TOC "
            if (!entries.isEmpty() || !listed.isEmpty())
                return false;
            for (qint64 i = 0; i + 8 <= entry.size(); i += 8)
                listed.append({entry.be(i, 4), entry.be(i + 4, 4)});
        } else {
            entries.append({type, length});
        }
        at += length;
    }
    return listed.isEmpty() || listed == entries;
}

} // namespace

bool isCompleteImage(const QByteArray &bytes, const QByteArray &format)
{
    const Bytes b(bytes);
    if (format == "png")
        return pngIsComplete(b);
    if (format == "jpeg" || format == "jpg")
        return jpegIsComplete(b);
    if (format == "gif")
        return gifIsComplete(b);
    if (format == "bmp")
        return bmpIsComplete(b);
    if (format == "tif" || format == "tiff")
        return tiffIsComplete(b);
    if (format == "pbm" || format == "pgm" || format == "ppm")
        return pnmIsComplete(b);
    if (format == "xbm")
        return xbmIsComplete(bytes);
    if (format == "xpm")
        return xpmIsComplete(bytes);
    if (format == "tga")
        return tgaIsComplete(b);
    if (format == "wbmp")
        return wbmpIsComplete(b);
    if (format == "ico" || format == "cur")
        return icoIsComplete(b);
    if (format == "webp")
        return webpIsComplete(b);
    if (format == "icns")
        return icnsIsComplete(b);
    // MNG animations, vector drawings and whatever a plugin may add: nothing
    // judges them, so they are not taken.
    return false;
}
