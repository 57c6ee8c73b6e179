// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/imagecompleteness.h"

#include "codecs/formatcheck.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

namespace {

using namespace FormatCheck;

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

// Where a BMP's pixels start and how they are laid out, as Qt's reader
// takes them; nothing where the header itself is not whole or names no
// picture Qt draws.
struct BmpLayout
{
    qint64 start = 0;
    qint64 width = 0;
    qint64 height = 0;
    int bits = 0;
    quint32 compression = 0;

    bool runLength() const { return compression == 1 || compression == 2; }
    qint64 bytesPerLine() const { return (width * bits + 31) / 32 * 4; }
};

std::optional<BmpLayout> bmpLayoutOf(const Bytes &b)
{
    if (!b.startsWith("BM", 2))
        return std::nullopt;
    const qint64 dataOffset = qint32(b.le(10, 4));
    const qint64 headerSize = b.le(14, 4);
    const bool core = headerSize != 40 && headerSize != 64 && headerSize != 108 && headerSize != 124;
    BmpLayout layout;
    quint32 coloursUsed = 0;
    if (core) {
        layout.width = qint16(b.le(18, 2));
        layout.height = qint16(b.le(20, 2));
        layout.bits = int(b.le(24, 2));
    } else {
        layout.width = qint32(b.le(18, 4));
        layout.height = qint32(b.le(22, 4));
        layout.bits = int(b.le(28, 2));
        layout.compression = b.le(30, 4);
        coloursUsed = b.le(46, 4);
    }
    layout.height = qAbs(layout.height);
    const int bits = layout.bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return std::nullopt;
    if (layout.width <= 0 || layout.height == 0 || !b.has(0, 14 + std::min<qint64>(headerSize, 124)))
        return std::nullopt;
    const qint64 colours = bits > 8 ? 0 : coloursUsed ? coloursUsed : qint64(1) << bits;
    if (colours > 256)
        return std::nullopt;
    // The colour table is read from the end of the first 40 header bytes.
    layout.start = 14 + (headerSize >= 108 ? 40 : headerSize) + colours * (headerSize == 12 ? 3 : 4);
    if (!b.has(0, layout.start))
        return std::nullopt;
    if (dataOffset > layout.start)
        layout.start = dataOffset;
    return layout;
}

bool bmpIsComplete(const Bytes &b)
{
    const std::optional<BmpLayout> layout = bmpLayoutOf(b);
    if (!layout)
        return false;
    if (layout->runLength())
        return bmpRunsAreComplete(b, layout->start, layout->width, layout->height,
                                  layout->compression == 1 ? 8 : 4);
    return layout->height <= (b.size() - layout->start) / layout->bytesPerLine();
}

// Rows of fixed length only: where run-length data ends says nothing of
// where it was meant to.
bool bmpIsCutShort(const Bytes &b)
{
    const std::optional<BmpLayout> layout = bmpLayoutOf(b);
    return layout && !layout->runLength() && layout->height > (b.size() - layout->start) / layout->bytesPerLine();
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

// ---- WebP: the RIFF container is whole; libwebp itself refuses data cut
// short within it. What VP8 data can hold has no useful bound, so the
// memory budget (and WebP's 16383 x 16383 at most) stands.
bool webpIsComplete(const Bytes &b)
{
    return b.startsWith("RIFF", 4) && b.has(0, 8 + qint64(b.le(4, 4)));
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

bool isCutShort(const QByteArray &bytes)
{
    const Bytes b(bytes);
    return pngIsCutShort(b) || bmpIsCutShort(b);
}
