/*
 * Turns a QImage into a complete PNG file held in memory. The rows are cut into horizontal bands,
 * each packed independently into one whole IDAT chunk, so the bands can run on several threads and
 * still join into a single zlib stream. A layout chosen from the image format says how each row
 * becomes PNG samples, and a reader converts rows on demand for whichever packer runs: stored
 * blocks written in place, or up-filtered rows through fast deflate. After all bands end, their
 * checksums are combined in picture order and written after the pixel data. A failure anywhere
 * comes out as an empty array.
 */
#include "toolkit/pngwriter.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPixelFormat>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

// Caps only the automatic choice of band count; a count given in the options, or the band size
// limit below, can lead to more.
constexpr int kMaxBands = 8;
// Below this much row data a band is not worth a thread.
constexpr qsizetype kMinBandBytes = 256 * 1024;
// Keeps every IDAT chunk well inside the format's 2^31 - 1 byte limit.
constexpr qsizetype kMaxBandBytes = qsizetype(1) << 30;
// A stored deflate block keeps its length in 16 bits, so this is the most one block can carry.
constexpr qsizetype kStoredBlock = 65535;
// Up-filtered rows go to the compressor in pieces of about this size.
constexpr qsizetype kFeedBytes = 256 * 1024;
// Rows converted at a time for formats without a direct row conversion.
constexpr int kStripRows = 16;
// The sample that chooses the packing: evenly spaced rows, this many bytes.
constexpr qsizetype kSampleBytes = 1024 * 1024;
// Fast deflate pays for its extra time in the bytes it saves only where it
// saves more than this share of them.
constexpr double kFastMaxShare = 0.85;

// Names the conversion convertRow applies to a source row. Copy is for formats whose bytes already
// lie in PNG order; a new kind needs its own case there, or the row is left unwritten.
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

// The values are PNG's own colour type codes and go unchanged into the IHDR chunk, so they must
// not be renumbered.
enum ColourType : quint8 { kGrey = 0, kRgb = 2, kPalette = 3, kRgba = 6 };

struct Layout
{
    RowKind kind = RowKind::Copy;
    // Formats without a row conversion of their own go through this one, a
    // strip of rows at a time.
    QImage::Format via = QImage::Format_Invalid;
    quint8 colourType = kRgb;
    // Bits in one sample, not in one pixel: an RGBA pixel at depth 8 takes 32 bits.
    quint8 bitDepth = 8;
    // Length of a converted row without the filter byte that PNG puts before it, which is why
    // buffers and totals elsewhere use rowBytes + 1.
    qsizetype rowBytes = 0;
};

Layout layoutFor(const QImage &image)
{
    // Widened before the multiplications below, so that 8 * w does not overflow an int for a very
    // wide picture.
    const qsizetype w = image.width();
    switch (image.format()) {
    case QImage::Format_Mono:
        // One-bit rows are rounded up to whole bytes: a width of 10 gives (10 + 7) / 8 = 2 bytes.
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
    // One channel above 8 bits is enough to choose 16-bit samples. A 5-6-5 format is not deep and
    // goes through RGB32 at 3 bytes a pixel; a 10-bit format without alpha goes through RGBX64 at
    // 6.
    const bool deep = pixel.typeInterpretation() == QPixelFormat::FloatingPoint || pixel.redSize() > 8 ||
                      pixel.greenSize() > 8 || pixel.blueSize() > 8 || pixel.alphaSize() > 8;
    const bool alpha = image.hasAlphaChannel();
    if (deep)
        return alpha ? Layout{RowKind::Rgba64, QImage::Format_RGBA64, kRgba, 16, 8 * w}
                     : Layout{RowKind::Rgbx64, QImage::Format_RGBX64, kRgb, 16, 6 * w};
    return alpha ? Layout{RowKind::Argb32, QImage::Format_ARGB32, kRgba, 8, 4 * w}
                 : Layout{RowKind::Rgb32, QImage::Format_RGB32, kRgb, 8, 3 * w};
}

// PNG puts the leftmost pixel in a byte's highest bit, MonoLSB in the lowest, so each byte has to
// be mirrored: 0x06 becomes 0x60. The static table is built once, and the language makes that
// first use thread-safe.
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

// PNG stores its numbers high byte first. Writing byte by byte gives that order on any machine and
// needs no alignment of the target.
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
        // Pixels are read as whole 32-bit values and taken apart by shifts, so the result does not
        // depend on the machine's byte order: 0xff102030 gives 10, 20, 30.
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
            // Repacked as a QRgb because qUnpremultiply works on that order. Alpha is unchanged by
            // it, so it is taken straight from the source below.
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
        // Both kinds share the loop; without alpha the step is 6 bytes a pixel and the fourth
        // channel is dropped.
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
    // Keeps references only, so the image and the layout must outlive the reader. The strip it
    // caches is its own state, so each band makes a reader of its own.
    RowReader(const QImage &image, const Layout &layout) : m_image(image), m_layout(layout) {}

    // Throws std::bad_alloc when a strip cannot be converted.
    void read(int y, uchar *dst)
    {
        convertRow(m_layout.kind, sourceRow(y), dst, m_image.width(), m_layout.rowBytes);
    }

private:
    // Gives a pointer into the picture itself or into the cached strip. The latter holds only
    // until the next strip is converted, so read() copies the row out at once.
    const uchar *sourceRow(int y)
    {
        if (m_layout.via == QImage::Format_Invalid)
            return m_image.constScanLine(y);
        // A new strip starts at the row asked for, not at a multiple of 16. With 100 rows read in
        // order from 0, the strips begin at 0, 16 and so on, and the one at 96 holds only the 4
        // rows left. An earlier row also works, at the price of another conversion.
        if (m_strip.isNull() || y < m_stripTop || y >= m_stripTop + m_strip.height()) {
            const int rows = std::min(kStripRows, m_image.height() - y);
            // Wraps the picture's own rows without copying them, so that only this strip is
            // converted and memory stays small. The wrapper carries no colour table; the indexed
            // formats have direct conversions and do not come here.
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
    // Two copies would free the same block. This also keeps Band from being copied, so a vector of
    // bands is made at its full size at once.
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { std::free(m_data); }

    uchar *data() const { return m_data; }
    qsizetype size() const { return m_size; }
    qsizetype room() const { return m_capacity - m_size; }
    // Where the next bytes go. Fetch it again after reserveRoom, since realloc may have moved the
    // block.
    uchar *end() const { return m_data + m_size; }
    // Only counts bytes the caller has already written, which must fit in room().
    void grow(qsizetype by) { m_size += by; }

    void reserveRoom(qsizetype room)
    {
        if (m_capacity - m_size >= room)
            return;
        // Grows by at least half, so repeated small requests do not each reallocate: a full buffer
        // of 1 MiB asked for 64 KiB more becomes 1.5 MiB.
        const qsizetype capacity = std::max(m_size + room, m_capacity + m_capacity / 2);
        // On failure realloc leaves the old block alive, so m_data is replaced only after the
        // check and the destructor still frees it.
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

// The rows from top up to, but not including, bottom, with the results of packing them. While the
// bands run, each is touched by one thread only, so no lock is needed.
struct Band
{
    int top = 0;
    int bottom = 0;
    bool first = false;
    bool last = false;
    // 1 is the Adler-32 of no bytes, the value a checksum starts from.
    quint32 adler = 1;
    // Includes one filter byte a row. Both the stored sizes and the joining of the checksums
    // depend on this exact count.
    qsizetype rawBytes = 0;
    // Fast packing: the whole IDAT chunk. Stored packing writes in place.
    Buffer chunk;
    // Start of this band's chunk inside the finished file, set before the threads start.
    uchar *target = nullptr;
    bool ok = false;
};

// Each block adds a 5-byte header, and the block count is rounded up: 65536 raw bytes need 2
// blocks and 65546 bytes. The packer must write exactly this much, as the places of the bands are
// laid out from it.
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
    // A chunk's CRC covers its type and data but not its length, so it starts 4 bytes in.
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
            // Blocks are cut without regard to rows. The header is written when a block opens, so
            // its length has to be known from the bytes still to come.
            if (blockLeft == 0) {
                blockLeft = std::min(kStoredBlock, remaining);
                // Only the last block of the last band ends the deflate stream; with the bit set
                // earlier, a decoder would stop before the following bands.
                const bool final = band.last && blockLeft == remaining;
                out[0] = final ? 1 : 0;
                // The length goes low byte first, unlike PNG's own numbers, followed by its
                // complement. A last block of 300 bytes, 0x012c, gives 2c 01 d3 fe.
                out[1] = uchar(blockLeft);
                out[2] = uchar(blockLeft >> 8);
                out[3] = uchar(~blockLeft);
                out[4] = uchar(~blockLeft >> 8);
                crc = crc32_gzip_refl(crc, out, 5);
                out += 5;
            }
            // A row may straddle blocks: 100000 bytes can fill a block of 65535 and leave 34465
            // for the next.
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

// Up-filtered rows through ISA-L's fast deflate. A band other than the last
// ends on a sync flush, which aligns it to a byte so the bands join into
// one stream.
void writeFastBand(const QImage &image, const Layout &layout, Band &band)
{
    const qsizetype rowBytes = layout.rowBytes;
    // Whole rows only: at 3001 bytes a filtered row this gives 87 rows. A row longer than the
    // piece size still gets room for itself.
    const qsizetype feedRows = std::max<qsizetype>(1, kFeedBytes / (rowBytes + 1));
    std::unique_ptr<uchar[]> feed(new uchar[size_t(feedRows * (rowBytes + 1))]);
    std::unique_ptr<uchar[]> rows(new uchar[size_t(2 * rowBytes)]);
    uchar *previous = rows.get();
    uchar *current = rows.get() + rowBytes;
    RowReader reader(image, layout);
    // The up filter of a band's first row needs the row above, which belongs to the band before.
    // It is read from the picture, so no band waits for another. Above row 0 PNG counts zeros.
    if (band.top > 0)
        reader.read(band.top - 1, previous);
    else
        std::memset(previous, 0, size_t(rowBytes));

    // ISA-L's level 1 works in a buffer the caller supplies, which must live as long as the stream
    // uses it.
    std::unique_ptr<uchar[]> levelBuffer(new uchar[ISAL_DEF_LVL1_DEFAULT]);
    auto stream = std::make_unique<isal_zstream>();
    isal_deflate_init(stream.get());
    stream->level = 1;
    stream->level_buf = levelBuffer.get();
    stream->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    // Bare deflate without header or checksum: the first band writes the zlib header itself, and
    // the Adler-32 can only follow the last band.
    stream->gzip_flag = IGZIP_DEFLATE;

    Buffer &chunk = band.chunk;
    // An eighth of the raw size is a first guess, not a limit; the buffer grows while deflating.
    chunk.reserveRoom(8 + 2 + std::max<qsizetype>(band.rawBytes / 8, 64 * 1024));
    std::memcpy(chunk.data() + 4, "IDAT", 4);
    // Also steps over the 4 length bytes, which are filled in once the packed size is known.
    chunk.grow(8);
    if (band.first) {
        std::memcpy(chunk.end(), kZlibHeader, 2);
        chunk.grow(2);
    }

    // Feeds one piece; the last piece of the band flushes.
    auto deflate = [&](uchar *data, qsizetype size, bool end) {
        stream->next_in = data;
        stream->avail_in = quint32(size);
        // Both settings wait for the band's last piece: a sync flush leaves the stream open for
        // the next band, while end_of_stream closes it in the last one.
        stream->flush = end && !band.last ? SYNC_FLUSH : NO_FLUSH;
        stream->end_of_stream = end && band.last ? 1 : 0;
        for (;;) {
            // Done on each turn, with next_out set again after it, because growing may move the
            // buffer.
            chunk.reserveRoom(64 * 1024);
            // The stream counts its space in 32 bits, so a larger room is offered in parts.
            const qsizetype room = std::min<qsizetype>(chunk.room(), qsizetype(1) << 30);
            stream->next_out = chunk.end();
            stream->avail_out = quint32(room);
            if (isal_deflate(stream.get()) != COMP_OK)
                throw std::bad_alloc();
            chunk.grow(room - stream->avail_out);
            // Space left over shows that no output is waiting; input used up with the space full
            // may still have more to give. The last band must also reach ZSTATE_END, or the end of
            // the stream would be cut off.
            const bool drained = stream->avail_in == 0 && stream->avail_out > 0;
            if (drained && (!stream->end_of_stream || stream->internal_state.state == ZSTATE_END))
                return;
        }
    };

    quint32 adler = 1;
    qsizetype filled = 0;
    for (int y = band.top; y < band.bottom; ++y) {
        reader.read(y, current);
        uchar *out = feed.get() + filled;
        out[0] = 2; // filter: up
        // The difference wraps modulo 256, as PNG filters do: 5 under 250 is stored as 11, and the
        // decoder's 250 + 11 wraps back to 5.
        for (qsizetype i = 0; i < rowBytes; ++i)
            out[i + 1] = uchar(current[i] - previous[i]);
        filled += rowBytes + 1;
        // The unfiltered row just read becomes the reference for the next one, without copying.
        std::swap(previous, current);
        const bool end = y + 1 == band.bottom;
        // Hands over the piece when another row would not fit, or at the band's end. deflate
        // returns only once the input is used up, so the feed buffer can be filled again from the
        // start.
        if (end || filled + rowBytes + 1 > feedRows * (rowBytes + 1)) {
            adler = isal_adler32(adler, feed.get(), quint64(filled));
            deflate(feed.get(), filled, end);
            filled = 0;
        }
    }
    band.adler = adler;

    // The CRC is not appended yet, so only the 8 bytes of length and type are taken off. With 1000
    // bytes of data the size is 1008, the length says 1000, the CRC covers 1004, and the finished
    // chunk has 1012.
    putBig32(chunk.data(), quint32(chunk.size() - 8));
    const quint32 crc = crc32_gzip_refl(0, chunk.data() + 4, quint64(chunk.size() - 4));
    chunk.reserveRoom(4);
    putBig32(chunk.end(), crc);
    chunk.grow(4);
}

// Whether up-filtered rows shrink enough under fast deflate, judged on
// evenly spaced rows.
bool compresses(const QImage &image, const Layout &layout)
{
    const qsizetype rowBytes = layout.rowBytes;
    const int h = image.height();
    // At 3001 bytes a filtered row this takes 349 rows. A picture with fewer rows is sampled
    // whole, and a huge row still counts as one.
    const int count = int(std::clamp<qsizetype>(kSampleBytes / (rowBytes + 1), 1, h));
    const qsizetype sampleBytes = count * (rowBytes + 1);
    std::unique_ptr<uchar[]> sample(new uchar[size_t(sampleBytes)]);
    std::unique_ptr<uchar[]> rows(new uchar[size_t(2 * rowBytes)]);
    uchar *previous = rows.get();
    uchar *current = rows.get() + rowBytes;
    RowReader reader(image, layout);
    for (int i = 0; i < count; ++i) {
        // Spreads the sample over the full height: 349 rows out of 1000 give 0, 2, 5 and so on to
        // 997. Each is filtered against its true neighbour above, as in the real packing, not
        // against the sampled row before it.
        const int y = int(qint64(i) * h / count);
        if (y > 0)
            reader.read(y - 1, previous);
        else
            std::memset(previous, 0, size_t(rowBytes));
        reader.read(y, current);
        uchar *out = sample.get() + i * (rowBytes + 1);
        out[0] = 2;
        for (qsizetype k = 0; k < rowBytes; ++k)
            out[k + 1] = uchar(current[k] - previous[k]);
    }

    // The compressor is given only this much output space, so the answer is whether it succeeds
    // and the packed bytes are thrown away. Any other error also answers no, which leads to stored
    // packing.
    const qsizetype limit = qsizetype(double(sampleBytes) * kFastMaxShare);
    std::unique_ptr<uchar[]> packed(new uchar[size_t(limit + 1)]);
    std::unique_ptr<uchar[]> levelBuffer(new uchar[ISAL_DEF_LVL1_DEFAULT]);
    auto stream = std::make_unique<isal_zstream>();
    isal_deflate_stateless_init(stream.get());
    stream->level = 1;
    stream->level_buf = levelBuffer.get();
    stream->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    stream->gzip_flag = IGZIP_DEFLATE;
    stream->end_of_stream = 1;
    stream->next_in = sample.get();
    stream->avail_in = quint32(sampleBytes);
    stream->next_out = packed.get();
    stream->avail_out = quint32(limit);
    // Output that does not fit under the limit is an overflow.
    return isal_deflate_stateless(stream.get()) == COMP_OK;
}

// Writes length, type, data and CRC. The type must have 4 characters, and the CRC is carried on
// from the type into the data.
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

// Signature, header and palette: everything before the pixel data.
QByteArray fileHead(const QImage &image, const Layout &layout)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    // The last three bytes stay 0: the standard compression and filter methods, and no
    // interlacing.
    QByteArray header(13, '\0');
    auto *h = reinterpret_cast<uchar *>(header.data());
    putBig32(h, quint32(image.width()));
    putBig32(h + 4, quint32(image.height()));
    h[8] = layout.bitDepth;
    h[9] = layout.colourType;
    appendChunk(out, "IHDR", header);

    if (layout.colourType == kPalette) {
        // Qt reads an index beyond the colour table as transparent black;
        // the palette covers every index the rows use.
        QList<QRgb> colours = image.colorTable();
        int entries = layout.bitDepth == 1 ? 2 : int(colours.size());
        if (layout.bitDepth == 8 && entries < 256) {
            // Looks for indexes past the end of the table. With 10 colours and a pixel of index 12
            // the palette gets 13 entries, the added ones transparent black. With a full table of
            // 256 no index can lie beyond it, so the scan is skipped.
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
        // tRNS may be shorter than the palette, and entries after its end count as opaque. With
        // translucent colours at 0 and 3 it has 4 bytes; with none it is left out.
        int lastTranslucent = -1;
        for (int i = 0; i < entries; ++i) {
            palette[3 * i] = char(qRed(colours[i]));
            palette[3 * i + 1] = char(qGreen(colours[i]));
            palette[3 * i + 2] = char(qBlue(colours[i]));
            alpha[i] = char(qAlpha(colours[i]));
            if (qAlpha(colours[i]) != 255)
                lastTranslucent = i;
        }
        // PNG requires PLTE before tRNS, and both before the first IDAT.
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
    // An exception leaving a thread's function would end the program, so it is turned into ok =
    // false here and the caller checks that flag after the join.
    auto guarded = [&work](Band &band) noexcept {
        try {
            work(band);
            band.ok = true;
        } catch (...) {
            band.ok = false;
        }
    };
    std::vector<std::thread> threads;
    // Reserved before a thread runs: a failure here can still throw freely, whereas destroying a
    // running thread's object unjoined would end the program.
    threads.reserve(bands.size());
    size_t started = 1;
    try {
        // The counter moves on only after a thread has started, so after a failure it names the
        // first band without one.
        for (; started < bands.size(); ++started)
            threads.emplace_back(guarded, std::ref(bands[started]));
    } catch (...) {
        // No more threads to be had: the rest run here.
    }
    guarded(bands[0]);
    for (size_t i = started; i < bands.size(); ++i)
        guarded(bands[i]);
    // The threads use the caller's bands and work by reference, so none may outlive this call.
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
    // Overrides even a smaller count asked for, since a band's packed data must fit one chunk.
    count = int(std::max<qsizetype>(count, (rawBytes + kMaxBandBytes - 1) / kMaxBandBytes));
    // No more bands than rows, so no band is empty, and at least one, which runBands relies on.
    count = std::clamp(count, 1, h);

    // Builds the table on this thread, so the bands find it ready.
    if (layout.kind == RowKind::MonoLsb)
        bitReversal();

    // In automatic mode a picture of at most 256 KiB of row data is deflated without sampling; a
    // larger one is deflated only if its sample shrinks enough.
    const bool fast = options.packing == PngPacking::Fast ||
                      (options.packing == PngPacking::Auto &&
                       (rawBytes <= kMinBandBytes || compresses(image, layout)));

    std::vector<Band> bands(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Band &band = bands[size_t(i)];
        // Each bottom is computed like the next band's top, so there are no gaps or overlaps: 10
        // rows in 3 bands split at 0, 3, 6 and 10. The 64-bit product avoids overflow.
        band.top = int(qint64(h) * i / count);
        band.bottom = int(qint64(h) * (i + 1) / count);
        band.first = i == 0;
        band.last = i == count - 1;
        band.rawBytes = qsizetype(band.bottom - band.top) * (layout.rowBytes + 1);
    }

    const QByteArray head = fileHead(image, layout);
    constexpr qsizetype kTail = 12 + 4 + 12; // the Adler-32 in an IDAT of its own, IEND
    QByteArray png;
    if (fast) {
        runBands(bands, [&](Band &band) { writeFastBand(image, layout, band); });
        qsizetype total = head.size() + kTail;
        for (const Band &band : bands) {
            if (!band.ok)
                return {};
            total += band.chunk.size();
        }
        // Left uninitialized because the head, the chunks and the tail together overwrite every
        // byte.
        png = QByteArray(total, Qt::Uninitialized);
        uchar *out = reinterpret_cast<uchar *>(png.data()) + head.size();
        for (const Band &band : bands) {
            std::memcpy(out, band.chunk.data(), size_t(band.chunk.size()));
            out += band.chunk.size();
        }
    } else {
        // Stored sizes are known beforehand, so each band gets its place in the file and the
        // threads write there side by side without a second copy. The sum must match what
        // writeStoredBand writes, including 12 bytes of chunk framing.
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

    // Each band's checksum started afresh at 1. Joining them needs the length of the later part
    // and has to go from top to bottom, as the Adler-32 depends on order.
    quint32 adler = bands[0].adler;
    for (size_t i = 1; i < bands.size(); ++i)
        adler = quint32(adler32_combine(adler, bands[i].adler, z_off_t(bands[i].rawBytes)));
    // The last 28 bytes: a 16-byte IDAT holding just the checksum that ends the zlib stream, then
    // the empty 12-byte IEND, whose CRC covers its type alone.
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

// No exception leaves this function: a null picture, failed memory or a failed band all give an
// empty array, which a caller must check for.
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
