// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/pngwriter.h"

#include "codecs/literalcode.h"

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QList>
#include <QPixelFormat>
#include <QtEndian>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxBands = 8;
// Below this much row data a band is not worth a thread.
constexpr qsizetype kMinBandBytes = 256 * 1024;
// Keeps every IDAT chunk well inside the format's 2^31 - 1 byte limit.
constexpr qsizetype kMaxBandBytes = qsizetype(1) << 30;
constexpr qsizetype kStoredBlock = 65535;
// Up-filtered rows go to the compressor in pieces of about this size.
constexpr qsizetype kFeedBytes = 256 * 1024;
// Rows converted at a time for formats without a direct row conversion.
constexpr int kStripRows = 16;
// The sample that chooses the packing: evenly spaced rows, this many bytes.
constexpr qsizetype kSampleBytes = 1024 * 1024;
// Literals alone must save more than this share of the bytes to pay for
// their time; a match search (several times slower again) must come below
// this share of what literals alone give.
constexpr double kLiteralsMaxShare = 0.85;
constexpr double kMatchingMaxShare = 0.6;

enum class RowKind {
    Copy,
    MonoLsb,
    Rgb32,
    Argb32,
    Argb32Premultiplied,
    Rgbx8888,
    Rgba8888Premultiplied,
    Bgr888,
    Gray16,
    Rgba64,
    Rgbx64,
    Rgba64Premultiplied,
};

enum ColourType : quint8 { kGrey = 0, kRgb = 2, kPalette = 3, kRgba = 6 };

struct Layout
{
    RowKind kind = RowKind::Copy;
    // Formats without a row conversion of their own go through this one, a
    // strip of rows at a time.
    QImage::Format via = QImage::Format_Invalid;
    quint8 colourType = kRgb;
    quint8 bitDepth = 8;
    qsizetype rowBytes = 0;
};

Layout layoutFor(const QImage &image)
{
    const qsizetype w = image.width();
    switch (image.format()) {
    case QImage::Format_Mono:
        return {RowKind::Copy, QImage::Format_Invalid, kPalette, 1, (w + 7) / 8};
    case QImage::Format_MonoLSB:
        return {RowKind::MonoLsb, QImage::Format_Invalid, kPalette, 1, (w + 7) / 8};
    case QImage::Format_Indexed8:
        return {RowKind::Copy, QImage::Format_Invalid, kPalette, 8, w};
    case QImage::Format_Grayscale8:
        return {RowKind::Copy, QImage::Format_Invalid, kGrey, 8, w};
    case QImage::Format_Grayscale16:
        return {RowKind::Gray16, QImage::Format_Invalid, kGrey, 16, 2 * w};
    case QImage::Format_RGB888:
        return {RowKind::Copy, QImage::Format_Invalid, kRgb, 8, 3 * w};
    case QImage::Format_BGR888:
        return {RowKind::Bgr888, QImage::Format_Invalid, kRgb, 8, 3 * w};
    case QImage::Format_RGB32:
        return {RowKind::Rgb32, QImage::Format_Invalid, kRgb, 8, 3 * w};
    case QImage::Format_ARGB32:
        return {RowKind::Argb32, QImage::Format_Invalid, kRgba, 8, 4 * w};
    case QImage::Format_ARGB32_Premultiplied:
        return {RowKind::Argb32Premultiplied, QImage::Format_Invalid, kRgba, 8, 4 * w};
    case QImage::Format_RGBX8888:
        return {RowKind::Rgbx8888, QImage::Format_Invalid, kRgb, 8, 3 * w};
    case QImage::Format_RGBA8888:
        return {RowKind::Copy, QImage::Format_Invalid, kRgba, 8, 4 * w};
    case QImage::Format_RGBA8888_Premultiplied:
        return {RowKind::Rgba8888Premultiplied, QImage::Format_Invalid, kRgba, 8, 4 * w};
    case QImage::Format_RGBX64:
        return {RowKind::Rgbx64, QImage::Format_Invalid, kRgb, 16, 6 * w};
    case QImage::Format_RGBA64:
        return {RowKind::Rgba64, QImage::Format_Invalid, kRgba, 16, 8 * w};
    case QImage::Format_RGBA64_Premultiplied:
        return {RowKind::Rgba64Premultiplied, QImage::Format_Invalid, kRgba, 16, 8 * w};
    default:
        break;
    }
    // Packed and deep formats: 8 bits a sample where every channel fits in
    // them, 16 otherwise (10-bit and floating-point formats).
    const QPixelFormat pixel = image.pixelFormat();
    const bool deep = pixel.typeInterpretation() == QPixelFormat::FloatingPoint || pixel.redSize() > 8 ||
                      pixel.greenSize() > 8 || pixel.blueSize() > 8 || pixel.alphaSize() > 8;
    const bool alpha = image.hasAlphaChannel();
    if (deep)
        return alpha ? Layout{RowKind::Rgba64, QImage::Format_RGBA64, kRgba, 16, 8 * w}
                     : Layout{RowKind::Rgbx64, QImage::Format_RGBX64, kRgb, 16, 6 * w};
    return alpha ? Layout{RowKind::Argb32, QImage::Format_ARGB32, kRgba, 8, 4 * w}
                 : Layout{RowKind::Rgb32, QImage::Format_RGB32, kRgb, 8, 3 * w};
}

const std::array<uchar, 256> &bitReversal()
{
    static const std::array<uchar, 256> table = [] {
        std::array<uchar, 256> t{};
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                r |= ((i >> b) & 1) << (7 - b);
            t[size_t(i)] = uchar(r);
        }
        return t;
    }();
    return table;
}

inline void putBig16(uchar *p, quint16 v)
{
    p[0] = uchar(v >> 8);
    p[1] = uchar(v);
}

inline void putBig32(uchar *p, quint32 v)
{
    p[0] = uchar(v >> 24);
    p[1] = uchar(v >> 16);
    p[2] = uchar(v >> 8);
    p[3] = uchar(v);
}

// One row of the picture in PNG's sample order.
void convertRow(RowKind kind, const uchar *src, uchar *dst, int width, qsizetype rowBytes)
{
    switch (kind) {
    case RowKind::Copy:
        std::memcpy(dst, src, size_t(rowBytes));
        return;
    case RowKind::MonoLsb: {
        const auto &reverse = bitReversal();
        for (qsizetype i = 0; i < rowBytes; ++i)
            dst[i] = reverse[src[i]];
        return;
    }
    case RowKind::Rgb32: {
        const auto *p = reinterpret_cast<const quint32 *>(src);
        for (int x = 0; x < width; ++x, dst += 3) {
            const quint32 v = p[x];
            dst[0] = uchar(v >> 16);
            dst[1] = uchar(v >> 8);
            dst[2] = uchar(v);
        }
        return;
    }
    case RowKind::Argb32: {
        const auto *p = reinterpret_cast<const quint32 *>(src);
        for (int x = 0; x < width; ++x, dst += 4) {
            const quint32 v = p[x];
            dst[0] = uchar(v >> 16);
            dst[1] = uchar(v >> 8);
            dst[2] = uchar(v);
            dst[3] = uchar(v >> 24);
        }
        return;
    }
    case RowKind::Argb32Premultiplied: {
        // Qt's unpremultiply is the exact inverse of its premultiply, so the
        // picture premultiplied again on reading comes back bit for bit.
        const auto *p = reinterpret_cast<const quint32 *>(src);
        for (int x = 0; x < width; ++x, dst += 4) {
            const QRgb v = qUnpremultiply(p[x]);
            dst[0] = uchar(qRed(v));
            dst[1] = uchar(qGreen(v));
            dst[2] = uchar(qBlue(v));
            dst[3] = uchar(qAlpha(v));
        }
        return;
    }
    case RowKind::Rgbx8888:
        for (int x = 0; x < width; ++x, dst += 3, src += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
        return;
    case RowKind::Rgba8888Premultiplied:
        for (int x = 0; x < width; ++x, dst += 4, src += 4) {
            const QRgb v = qUnpremultiply(qRgba(src[0], src[1], src[2], src[3]));
            dst[0] = uchar(qRed(v));
            dst[1] = uchar(qGreen(v));
            dst[2] = uchar(qBlue(v));
            dst[3] = src[3];
        }
        return;
    case RowKind::Bgr888:
        for (int x = 0; x < width; ++x, dst += 3, src += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
        return;
    case RowKind::Gray16: {
        const auto *p = reinterpret_cast<const quint16 *>(src);
        for (int x = 0; x < width; ++x, dst += 2)
            putBig16(dst, p[x]);
        return;
    }
    case RowKind::Rgba64:
    case RowKind::Rgbx64: {
        const bool alpha = kind == RowKind::Rgba64;
        const auto *p = reinterpret_cast<const QRgba64 *>(src);
        for (int x = 0; x < width; ++x) {
            putBig16(dst, p[x].red());
            putBig16(dst + 2, p[x].green());
            putBig16(dst + 4, p[x].blue());
            dst += 6;
            if (alpha) {
                putBig16(dst, p[x].alpha());
                dst += 2;
            }
        }
        return;
    }
    case RowKind::Rgba64Premultiplied: {
        const auto *p = reinterpret_cast<const QRgba64 *>(src);
        for (int x = 0; x < width; ++x, dst += 8) {
            const QRgba64 v = p[x].unpremultiplied();
            putBig16(dst, v.red());
            putBig16(dst + 2, v.green());
            putBig16(dst + 4, v.blue());
            putBig16(dst + 6, v.alpha());
        }
        return;
    }
    }
}

// Rows of the picture in the layout's sample order, asked for top down.
class RowReader
{
public:
    RowReader(const QImage &image, const Layout &layout) : m_image(image), m_layout(layout) {}

    // Throws std::bad_alloc when a strip cannot be converted.
    void read(int y, uchar *dst)
    {
        convertRow(m_layout.kind, sourceRow(y), dst, m_image.width(), m_layout.rowBytes);
    }

private:
    const uchar *sourceRow(int y)
    {
        if (m_layout.via == QImage::Format_Invalid)
            return m_image.constScanLine(y);
        if (m_strip.isNull() || y < m_stripTop || y >= m_stripTop + m_strip.height()) {
            const int rows = std::min(kStripRows, m_image.height() - y);
            const QImage source(m_image.constScanLine(y), m_image.width(), rows, m_image.bytesPerLine(),
                                m_image.format());
            m_strip = source.convertToFormat(m_layout.via);
            if (m_strip.isNull())
                throw std::bad_alloc();
            m_stripTop = y;
        }
        return m_strip.constScanLine(y - m_stripTop);
    }

    const QImage &m_image;
    const Layout &m_layout;
    QImage m_strip;
    int m_stripTop = 0;
};

// A growing byte buffer; realloc moves large blocks by remapping pages.
class Buffer
{
public:
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { std::free(m_data); }

    uchar *data() const { return m_data; }
    qsizetype size() const { return m_size; }
    qsizetype room() const { return m_capacity - m_size; }
    uchar *end() const { return m_data + m_size; }
    void release()
    {
        std::free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
    }
    void grow(qsizetype by) { m_size += by; }

    void reserveRoom(qsizetype room)
    {
        if (m_capacity - m_size >= room)
            return;
        const qsizetype capacity = std::max(m_size + room, m_capacity + m_capacity / 2);
        void *data = std::realloc(m_data, size_t(capacity));
        if (!data)
            throw std::bad_alloc();
        m_data = static_cast<uchar *>(data);
        m_capacity = capacity;
    }

private:
    uchar *m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};

struct Band
{
    int top = 0;
    int bottom = 0;
    bool first = false;
    bool last = false;
    quint32 adler = 1;
    qsizetype rawBytes = 0;
    // Packed bands: the whole IDAT chunk, made first and copied to target.
    // Stored bands are written at target directly.
    Buffer chunk;
    uchar *target = nullptr;
    bool ok = false;
};

qsizetype storedDeflateSize(qsizetype raw)
{
    return raw + 5 * ((raw + kStoredBlock - 1) / kStoredBlock);
}

// The zlib header of the whole stream: deflate, 32 KiB window, fastest.
constexpr uchar kZlibHeader[2] = {0x78, 0x01};

// Unfiltered rows in stored deflate blocks, straight into the chunk's place
// in the file; the CRC follows the bytes while they are still in cache.
void writeStoredBand(const QImage &image, const Layout &layout, Band &band)
{
    const qsizetype rowBytes = layout.rowBytes;
    std::unique_ptr<uchar[]> row(new uchar[size_t(rowBytes + 1)]);
    row[0] = 0; // filter: none
    RowReader reader(image, layout);

    uchar *out = band.target;
    const qsizetype dataBytes = (band.first ? 2 : 0) + storedDeflateSize(band.rawBytes);
    putBig32(out, quint32(dataBytes));
    std::memcpy(out + 4, "IDAT", 4);
    quint32 crc = crc32_gzip_refl(0, out + 4, 4);
    out += 8;
    if (band.first) {
        std::memcpy(out, kZlibHeader, 2);
        crc = crc32_gzip_refl(crc, out, 2);
        out += 2;
    }

    qsizetype remaining = band.rawBytes;
    qsizetype blockLeft = 0;
    quint32 adler = 1;
    for (int y = band.top; y < band.bottom; ++y) {
        reader.read(y, row.get() + 1);
        adler = isal_adler32(adler, row.get(), quint64(rowBytes + 1));
        const uchar *p = row.get();
        qsizetype n = rowBytes + 1;
        while (n > 0) {
            if (blockLeft == 0) {
                blockLeft = std::min(kStoredBlock, remaining);
                const bool final = band.last && blockLeft == remaining;
                out[0] = final ? 1 : 0;
                out[1] = uchar(blockLeft);
                out[2] = uchar(blockLeft >> 8);
                out[3] = uchar(~blockLeft);
                out[4] = uchar(~blockLeft >> 8);
                crc = crc32_gzip_refl(crc, out, 5);
                out += 5;
            }
            const qsizetype m = std::min(n, blockLeft);
            std::memcpy(out, p, size_t(m));
            crc = crc32_gzip_refl(crc, out, quint64(m));
            out += m;
            p += m;
            n -= m;
            blockLeft -= m;
            remaining -= m;
        }
    }
    putBig32(out, crc);
    band.adler = adler;
}

// Deflate's bit stream, least significant bit first.
class BitWriter
{
public:
    explicit BitWriter(Buffer &out) : m_out(out) {}

    void put(quint32 value, int count)
    {
        m_bits |= quint64(value) << m_count;
        m_count += count;
        if (m_count >= 32) {
            const quint32 word = quint32(m_bits);
            m_out.end()[0] = uchar(word);
            m_out.end()[1] = uchar(word >> 8);
            m_out.end()[2] = uchar(word >> 16);
            m_out.end()[3] = uchar(word >> 24);
            m_out.grow(4);
            m_bits >>= 32;
            m_count -= 32;
        }
    }

    // The hot loop, with the bit buffer in registers: byte stores could
    // alias the members.
    void putLiterals(const uchar *data, qsizetype size, const LiteralCode &code)
    {
        quint64 bits = m_bits;
        int count = m_count;
        uchar *out = m_out.end();
        uchar *const start = out;
        qsizetype i = 0;
        for (; i + 1 < size; i += 2) {
            const quint32 e = code.pair(quint32(data[i]) | quint32(data[i + 1]) << 8);
            bits |= quint64(e & 0xffffff) << count;
            count += int(e >> 24);
            if (count >= 32) {
                const quint32 word = qToLittleEndian(quint32(bits));
                std::memcpy(out, &word, 4);
                out += 4;
                bits >>= 32;
                count -= 32;
            }
        }
        for (; i < size; ++i) {
            const quint32 e = code.entry(data[i]);
            bits |= quint64(e & 0xffff) << count;
            count += int(e >> 16);
            if (count >= 32) {
                const quint32 word = qToLittleEndian(quint32(bits));
                std::memcpy(out, &word, 4);
                out += 4;
                bits >>= 32;
                count -= 32;
            }
        }
        m_out.grow(out - start);
        m_bits = bits;
        m_count = count;
    }

    // Pads to a whole byte and writes what is pending.
    void align()
    {
        while (m_count > 0) {
            m_out.end()[0] = uchar(m_bits);
            m_out.grow(1);
            m_bits >>= 8;
            m_count = std::max(0, m_count - 8);
        }
        m_bits = 0;
    }

private:
    Buffer &m_out;
    quint64 m_bits = 0;
    int m_count = 0;
};

// Packs the pieces of one band into its chunk buffer.
class Packer
{
public:
    virtual ~Packer() = default;
    // The last piece of the band has end set.
    virtual void feed(uchar *data, qsizetype size, bool end) = 0;
};

// ISA-L's level 1. A band other than the last ends on a sync flush, which
// aligns it to a byte so that the bands join into one stream.
class MatchingPacker : public Packer
{
public:
    MatchingPacker(Buffer &chunk, bool last)
        : m_chunk(chunk), m_last(last), m_levelBuffer(new uchar[ISAL_DEF_LVL1_DEFAULT]),
          m_stream(std::make_unique<isal_zstream>())
    {
        isal_deflate_init(m_stream.get());
        m_stream->level = 1;
        m_stream->level_buf = m_levelBuffer.get();
        m_stream->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
        m_stream->gzip_flag = IGZIP_DEFLATE;
    }

    void feed(uchar *data, qsizetype size, bool end) override
    {
        isal_zstream *stream = m_stream.get();
        stream->next_in = data;
        stream->avail_in = quint32(size);
        stream->flush = end && !m_last ? SYNC_FLUSH : NO_FLUSH;
        stream->end_of_stream = end && m_last ? 1 : 0;
        for (;;) {
            m_chunk.reserveRoom(64 * 1024);
            const qsizetype room = std::min<qsizetype>(m_chunk.room(), qsizetype(1) << 30);
            stream->next_out = m_chunk.end();
            stream->avail_out = quint32(room);
            if (isal_deflate(stream) != COMP_OK)
                throw std::bad_alloc();
            m_chunk.grow(room - stream->avail_out);
            const bool drained = stream->avail_in == 0 && stream->avail_out > 0;
            if (drained && (!stream->end_of_stream || stream->internal_state.state == ZSTATE_END))
                return;
        }
    }

private:
    Buffer &m_chunk;
    bool m_last;
    std::unique_ptr<uchar[]> m_levelBuffer;
    std::unique_ptr<isal_zstream> m_stream;
};

// One dynamic Huffman block of literals a band. A band other than the last
// ends with an empty stored block, as a sync flush does.
class LiteralPacker : public Packer
{
public:
    LiteralPacker(Buffer &chunk, bool last, const LiteralCode &code)
        : m_chunk(chunk), m_bits(chunk), m_last(last), m_code(code)
    {
        m_chunk.reserveRoom(1024);
        writeBlockHeader();
    }

    void feed(uchar *data, qsizetype size, bool end) override
    {
        // 12 bits a byte at the most.
        m_chunk.reserveRoom(size * 2 + 64);
        m_bits.putLiterals(data, size, m_code);
        if (!end)
            return;
        const quint32 e = m_code.entry(256);
        m_bits.put(e & 0xffff, int(e >> 16));
        if (!m_last) {
            m_bits.put(0, 3); // not final, stored
            m_bits.align();
            std::memcpy(m_chunk.end(), "\x00\x00\xff\xff", 4);
            m_chunk.grow(4);
        } else {
            m_bits.align();
        }
    }

private:
    void writeBlockHeader()
    {
        static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        // 257 literal codes (no lengths), two distance codes of one bit
        // (unused; zlib writes the same when a block has no matches).
        std::vector<uchar> lengths = m_code.lengths();
        lengths.push_back(1);
        lengths.push_back(1);
        std::vector<quint64> counts(19, 0);
        for (uchar l : lengths)
            ++counts[l];
        const std::vector<uchar> lengthLengths = LiteralCode::codeLengths(counts, 7);
        const std::vector<quint32> lengthCodes = LiteralCode::canonicalCodes(lengthLengths);

        m_bits.put(m_last ? 1 : 0, 1);
        m_bits.put(2, 2); // dynamic Huffman codes
        m_bits.put(0, 5); // 257 literal/length codes
        m_bits.put(1, 5); // 2 distance codes
        m_bits.put(15, 4); // 19 code length codes
        for (int symbol : kOrder)
            m_bits.put(lengthLengths[size_t(symbol)], 3);
        for (uchar l : lengths)
            m_bits.put(lengthCodes[l], lengthLengths[l]);
    }

    Buffer &m_chunk;
    BitWriter m_bits;
    bool m_last;
    const LiteralCode &m_code;
};

// Up-filtered rows, packed into the band's own IDAT chunk.
void writePackedBand(const QImage &image, const Layout &layout, Band &band, const LiteralCode *literals,
                     double expectedShare)
{
    const qsizetype rowBytes = layout.rowBytes;
    const qsizetype feedRows = std::max<qsizetype>(1, kFeedBytes / (rowBytes + 1));
    std::unique_ptr<uchar[]> feed(new uchar[size_t(feedRows * (rowBytes + 1))]);
    std::unique_ptr<uchar[]> rows(new uchar[size_t(2 * rowBytes)]);
    uchar *previous = rows.get();
    uchar *current = rows.get() + rowBytes;
    RowReader reader(image, layout);
    if (band.top > 0)
        reader.read(band.top - 1, previous);
    else
        std::memset(previous, 0, size_t(rowBytes));

    Buffer &chunk = band.chunk;
    // Room for what the sample predicts, so that the buffer rarely moves.
    chunk.reserveRoom(64 * 1024 + qsizetype(double(band.rawBytes) * expectedShare));
    std::memcpy(chunk.data() + 4, "IDAT", 4);
    chunk.grow(8);
    if (band.first) {
        std::memcpy(chunk.end(), kZlibHeader, 2);
        chunk.grow(2);
    }
    std::unique_ptr<Packer> packer;
    if (literals)
        packer = std::make_unique<LiteralPacker>(chunk, band.last, *literals);
    else
        packer = std::make_unique<MatchingPacker>(chunk, band.last);

    quint32 adler = 1;
    qsizetype filled = 0;
    for (int y = band.top; y < band.bottom; ++y) {
        reader.read(y, current);
        uchar *out = feed.get() + filled;
        out[0] = 2; // filter: up
        for (qsizetype i = 0; i < rowBytes; ++i)
            out[i + 1] = uchar(current[i] - previous[i]);
        filled += rowBytes + 1;
        std::swap(previous, current);
        const bool end = y + 1 == band.bottom;
        if (end || filled + rowBytes + 1 > feedRows * (rowBytes + 1)) {
            adler = isal_adler32(adler, feed.get(), quint64(filled));
            packer->feed(feed.get(), filled, end);
            filled = 0;
        }
    }
    band.adler = adler;

    putBig32(chunk.data(), quint32(chunk.size() - 8));
    const quint32 crc = crc32_gzip_refl(0, chunk.data() + 4, quint64(chunk.size() - 4));
    chunk.reserveRoom(4);
    putBig32(chunk.end(), crc);
    chunk.grow(4);
}

// Evenly spaced up-filtered rows, about kSampleBytes of them.
std::vector<uchar> sampleRows(const QImage &image, const Layout &layout)
{
    const qsizetype rowBytes = layout.rowBytes;
    const int h = image.height();
    const int count = int(std::clamp<qsizetype>(kSampleBytes / (rowBytes + 1), 1, h));
    std::vector<uchar> sample(size_t(count * (rowBytes + 1)));
    std::unique_ptr<uchar[]> rows(new uchar[size_t(2 * rowBytes)]);
    uchar *previous = rows.get();
    uchar *current = rows.get() + rowBytes;
    RowReader reader(image, layout);
    for (int i = 0; i < count; ++i) {
        const int y = int(qint64(i) * h / count);
        if (y > 0)
            reader.read(y - 1, previous);
        else
            std::memset(previous, 0, size_t(rowBytes));
        reader.read(y, current);
        uchar *out = sample.data() + i * (rowBytes + 1);
        out[0] = 2;
        for (qsizetype k = 0; k < rowBytes; ++k)
            out[k + 1] = uchar(current[k] - previous[k]);
    }
    return sample;
}

// The size of the sample under ISA-L's level 1, or -1 where it does not
// fit in limit bytes.
qsizetype matchedSize(std::vector<uchar> &sample, qsizetype limit)
{
    std::unique_ptr<uchar[]> packed(new uchar[size_t(limit + 1)]);
    std::unique_ptr<uchar[]> levelBuffer(new uchar[ISAL_DEF_LVL1_DEFAULT]);
    auto stream = std::make_unique<isal_zstream>();
    isal_deflate_stateless_init(stream.get());
    stream->level = 1;
    stream->level_buf = levelBuffer.get();
    stream->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    stream->gzip_flag = IGZIP_DEFLATE;
    stream->end_of_stream = 1;
    stream->next_in = sample.data();
    stream->avail_in = quint32(sample.size());
    stream->next_out = packed.get();
    stream->avail_out = quint32(limit);
    return isal_deflate_stateless(stream.get()) == COMP_OK ? qsizetype(stream->total_out) : -1;
}

void appendChunk(QByteArray &out, const char *type, const QByteArray &data)
{
    uchar head[8];
    putBig32(head, quint32(data.size()));
    std::memcpy(head + 4, type, 4);
    out.append(reinterpret_cast<const char *>(head), 8);
    out.append(data);
    quint32 crc = crc32_gzip_refl(0, head + 4, 4);
    crc = crc32_gzip_refl(crc, reinterpret_cast<const uchar *>(data.constData()), quint64(data.size()));
    uchar tail[4];
    putBig32(tail, crc);
    out.append(reinterpret_cast<const char *>(tail), 4);
}

// The picture's colour space, where it has one, so that colour-managed
// programs show it as this one does: sRGB by name, any other as its ICC
// profile.
void appendColourSpace(QByteArray &out, const QColorSpace &space)
{
    if (!space.isValid())
        return;
    if (space == QColorSpace(QColorSpace::SRgb)) {
        appendChunk(out, "sRGB", QByteArray(1, '\0')); // rendering intent: perceptual
        return;
    }
    const QByteArray profile = space.iccProfile();
    if (profile.isEmpty())
        return;
    uLongf packedSize = compressBound(uLong(profile.size()));
    QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef *>(profile.constData()), uLong(profile.size()), 6) != Z_OK)
        return;
    packed.truncate(qsizetype(packedSize));
    // Name, its terminating zero, compression method 0 (deflate).
    appendChunk(out, "iCCP", QByteArrayLiteral("ICC profile") + QByteArray(2, '\0') + packed);
}

// Signature, header, colour space and palette: everything before the pixel
// data.
QByteArray fileHead(const QImage &image, const Layout &layout)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header(13, '\0');
    auto *h = reinterpret_cast<uchar *>(header.data());
    putBig32(h, quint32(image.width()));
    putBig32(h + 4, quint32(image.height()));
    h[8] = layout.bitDepth;
    h[9] = layout.colourType;
    appendChunk(out, "IHDR", header);
    appendColourSpace(out, image.colorSpace());

    if (layout.colourType == kPalette) {
        // Qt reads an index beyond the colour table as transparent black;
        // the palette covers every index the rows use.
        QList<QRgb> colours = image.colorTable();
        int entries = layout.bitDepth == 1 ? 2 : int(colours.size());
        if (layout.bitDepth == 8 && entries < 256) {
            uchar highest = 0;
            for (int y = 0; y < image.height(); ++y) {
                const uchar *row = image.constScanLine(y);
                highest = std::max(highest, *std::max_element(row, row + image.width()));
            }
            entries = std::max(entries, highest + 1);
        }
        entries = std::clamp(entries, 1, 256);
        colours.resize(entries, 0u);
        QByteArray palette(3 * entries, '\0');
        QByteArray alpha(entries, '\0');
        int lastTranslucent = -1;
        for (int i = 0; i < entries; ++i) {
            palette[3 * i] = char(qRed(colours[i]));
            palette[3 * i + 1] = char(qGreen(colours[i]));
            palette[3 * i + 2] = char(qBlue(colours[i]));
            alpha[i] = char(qAlpha(colours[i]));
            if (qAlpha(colours[i]) != 255)
                lastTranslucent = i;
        }
        appendChunk(out, "PLTE", palette);
        if (lastTranslucent >= 0)
            appendChunk(out, "tRNS", alpha.left(lastTranslucent + 1));
    }
    return out;
}

// Runs every band, one on this thread and the others on threads of their
// own, and returns once all of them have ended.
template<typename Work>
void runBands(std::vector<Band> &bands, Work work)
{
    auto guarded = [&work](Band &band) noexcept {
        try {
            work(band);
            band.ok = true;
        } catch (...) {
            band.ok = false;
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(bands.size());
    size_t started = 1;
    try {
        for (; started < bands.size(); ++started)
            threads.emplace_back(guarded, std::ref(bands[started]));
    } catch (...) {
        // No more threads to be had: the rest run here.
    }
    guarded(bands[0]);
    for (size_t i = started; i < bands.size(); ++i)
        guarded(bands[i]);
    for (std::thread &thread : threads)
        thread.join();
}

QByteArray encode(const QImage &image, const PngOptions &options)
{
    const Layout layout = layoutFor(image);
    const int h = image.height();
    const qsizetype rawBytes = qsizetype(h) * (layout.rowBytes + 1);

    int count = options.bands;
    if (count <= 0)
        count = int(std::clamp<qsizetype>(rawBytes / kMinBandBytes, 1, kMaxBands));
    count = int(std::max<qsizetype>(count, (rawBytes + kMaxBandBytes - 1) / kMaxBandBytes));
    count = std::clamp(count, 1, h);

    // Tables and ISA-L's choice of code for this processor are settled
    // here, before the threads would each race to settle them.
    if (layout.kind == RowKind::MonoLsb)
        bitReversal();
    isal_adler32(1, nullptr, 0);
    crc32_gzip_refl(0, nullptr, 0);

    // The packing, and for literals their code, from a sample of rows.
    PngPacking packing = options.packing;
    std::optional<LiteralCode> literals;
    double expectedShare = 0.125;
    if (packing != PngPacking::Stored) {
        std::vector<uchar> sample = sampleRows(image, layout);
        std::array<quint64, 256> counts{};
        for (uchar b : sample)
            ++counts[b];
        literals.emplace(counts);
        if (packing == PngPacking::Auto) {
            const double raw = double(sample.size());
            const double literalBytes = literals->packedBytes(counts);
            const qsizetype matched = matchedSize(sample, qsizetype(raw * kMatchingMaxShare) + 64);
            if (matched >= 0 && double(matched) <= literalBytes * kMatchingMaxShare) {
                packing = PngPacking::Deflate;
                expectedShare = 1.1 * double(matched) / raw;
            } else if (literalBytes <= raw * kLiteralsMaxShare) {
                packing = PngPacking::Huffman;
                expectedShare = 1.05 * literalBytes / raw;
            } else {
                packing = PngPacking::Stored;
            }
        }
    }

    std::vector<Band> bands(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Band &band = bands[size_t(i)];
        band.top = int(qint64(h) * i / count);
        band.bottom = int(qint64(h) * (i + 1) / count);
        band.first = i == 0;
        band.last = i == count - 1;
        band.rawBytes = qsizetype(band.bottom - band.top) * (layout.rowBytes + 1);
    }

    const QByteArray head = fileHead(image, layout);
    constexpr qsizetype kTail = 12 + 4 + 12; // the Adler-32 in an IDAT of its own, IEND
    QByteArray png;
    if (packing != PngPacking::Stored) {
        const LiteralCode *code = packing == PngPacking::Huffman ? &*literals : nullptr;
        runBands(bands, [&](Band &band) { writePackedBand(image, layout, band, code, expectedShare); });
        qsizetype total = head.size() + kTail;
        for (const Band &band : bands) {
            if (!band.ok)
                return {};
            total += band.chunk.size();
        }
        png = QByteArray(total, Qt::Uninitialized);
        uchar *out = reinterpret_cast<uchar *>(png.data()) + head.size();
        for (Band &band : bands) {
            band.target = out;
            out += band.chunk.size();
        }
        // Joined on the threads too: the copy faults in fresh pages.
        runBands(bands, [](Band &band) {
            std::memcpy(band.target, band.chunk.data(), size_t(band.chunk.size()));
            band.chunk.release();
        });
    } else {
        qsizetype total = head.size() + kTail;
        for (const Band &band : bands)
            total += 12 + (band.first ? 2 : 0) + storedDeflateSize(band.rawBytes);
        png = QByteArray(total, Qt::Uninitialized);
        uchar *out = reinterpret_cast<uchar *>(png.data()) + head.size();
        for (Band &band : bands) {
            band.target = out;
            out += 12 + (band.first ? 2 : 0) + storedDeflateSize(band.rawBytes);
        }
        runBands(bands, [&](Band &band) { writeStoredBand(image, layout, band); });
        for (const Band &band : bands)
            if (!band.ok)
                return {};
    }
    std::memcpy(png.data(), head.constData(), size_t(head.size()));

    quint32 adler = bands[0].adler;
    for (size_t i = 1; i < bands.size(); ++i)
        adler = quint32(adler32_combine(adler, bands[i].adler, z_off_t(bands[i].rawBytes)));
    uchar *tail = reinterpret_cast<uchar *>(png.data()) + png.size() - kTail;
    putBig32(tail, 4);
    std::memcpy(tail + 4, "IDAT", 4);
    putBig32(tail + 8, adler);
    putBig32(tail + 12, crc32_gzip_refl(0, tail + 4, 8));
    putBig32(tail + 16, 0);
    std::memcpy(tail + 20, "IEND", 4);
    putBig32(tail + 24, crc32_gzip_refl(0, tail + 20, 4));
    return png;
}

} // namespace

QByteArray writePng(const QImage &image, const PngOptions &options)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    try {
        return encode(image, options);
    } catch (...) {
        return {};
    }
}
