// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/pngdecoder.h"

#include "base/pagebuffer.h"
#include "codecs/memorybudget.h"
#include "codecs/pngframing.h"
#include "codecs/pngscanlines.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImageReader>
#include <QString>
#include <QtEndian>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// Decodes a PNG piece by piece, inflating on the caller's thread while one worker thread unfilters
// the rows and places them in the image. take() steps through signature and chunks; the first IDAT
// makes begin() settle the pixel format, allocate the picture and start the worker. inflate() then
// fills blocks of whole rows, which pass to work() through a queue and come back for reuse. The
// other chunks are kept and put around a one-pixel picture for Qt's reader, whose answer gives the
// format and colour table first and the metadata in finish(). Pieces must be fed in stream order,
// with finish() last.
constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
constexpr quint32 kIHDR = 0x49484452;
constexpr quint32 kIDAT = 0x49444154;
constexpr quint32 kIEND = 0x49454e44;
constexpr quint32 kTRNS = 0x74524e53;
// What Qt's reader leaves a closing chunk whose checksum was cut off.
constexpr char kIendCrc[] = "\xae\x42\x60\x82";

// libpng's default limit on either side, which Qt's reader keeps.
constexpr quint32 kMaxSide = 1000000;
// Chunks besides the image data are kept for the ordinary decoding's say on
// them; none that a picture on the clipboard carries comes near this.
constexpr qint64 kMaxOtherChunks = qint64(32) << 20;
// Inflated data is handed to the unfiltering in blocks of whole rows of
// about this size: small enough to stay in the cache between the two.
constexpr qsizetype kBlockBytes = qsizetype(256) << 10;
// At most this many blocks go round between the threads. With blocks of 256 KiB that is about 2
// MiB of inflated rows; when the worker lags behind by that much, the inflating waits in
// freeBlock().
constexpr int kBlocks = 8;
constexpr qsizetype kSlack = Png::kRowSlack;

// Needs four readable bytes at p, but no alignment: chunk fields lie at any offset.
quint32 bigEndian(const uchar *p)
{
    return qFromBigEndian<quint32>(p);
}

void appendBigEndian(QByteArray &bytes, quint32 value)
{
    uchar b[4];
    qToBigEndian(value, b);
    bytes.append(reinterpret_cast<const char *>(b), 4);
}

// State::blocks owns every block; `filling`, `spare` and `full` hold bare pointers. A block has
// one holder at a time, which is why its bytes are written and read without the mutex.
struct Block
{
    std::unique_ptr<uchar[]> data;
    qsizetype size = 0;
};

// Qt's reader on a small PNG: the ordinary decoding's verdict, pixel format,
// colour table and metadata.
QImage qtDecoding(const QByteArray &png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

} // namespace

// Shared by two threads. `spare`, `full` and `noMoreBlocks` are touched under the mutex once the
// worker runs. What begin() works out for it (lines, passes, row sizes) is set before the thread
// starts and left alone afterwards, so the worker reads it without locking.
struct PngDecoder::State
{
    enum Stage { Signature, ChunkHeader, ChunkData, ChunkCrc, Ended, Failed };

    // The worker uses the blocks, the image and the mutex, so it must have ended before any member
    // is destroyed; destroying a thread still joinable would also terminate the program.
    ~State() { stopWorker(); }

    bool take(const uchar *p, const uchar *end);
    bool startChunk();
    bool endChunk();
    bool begin();
    QByteArray onePixelPng(bool withLater) const;
    bool inflate(const uchar *p, qsizetype n);
    bool imageDataEnded();
    qsizetype nextBlockSize();
    Block *freeBlock();
    void handOver(Block *block);
    void work();
    void stopWorker();
    void fail() { stage = Failed; }

    qint64 budget = 0;
    Stage stage = Signature;
    uchar head[8] = {};
    int headFill = 0;
    quint32 length = 0;
    quint32 type = 0;
    // Bytes of the current chunk's data still to come; a chunk may be spread over many calls of
    // feed().
    qint64 dataLeft = 0;
    quint32 crc = 0;
    uchar crcBytes[4] = {};
    int crcFill = 0;
    QByteArray chunkData;

    // Whole chunks (length, type, data, checksum) other than the header and
    // the image data, before and after the image data.
    QByteArray before;
    // Ends with the stream's own IEND, so onePixelPng(true) needs no closing chunk added.
    QByteArray after;
    QByteArray header; // IHDR's data
    bool imageDataSeen = false;
    bool imageDataOver = false;

    quint32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    bool interlaced = false;
    int bytesPerPixel = 1; // as the filters count them
    QImage image;
    Png::Lines lines{};
    std::vector<Png::Pass> passes;
    qsizetype maxRowBytes = 0;
    // Inflated size of the whole picture, the filter byte before each row included: 100 x 100 in
    // 8-bit RGB gives 100 * (1 + 300) = 30100.
    qint64 totalBytes = 0;
    qsizetype blockCapacity = 0;

    std::unique_ptr<inflate_state> inflater;
    qint64 inflated = 0;
    bool rowsInflated = false;
    bool streamEnded = false;
    std::unique_ptr<uchar[]> scratch;
    Block *filling = nullptr;
    // Size at which `filling` is handed over. It falls on a row's end, so work() never meets a row
    // split between two blocks.
    qsizetype fillTarget = 0;
    // Where the next block begins, counted in passes and rows by the inflating side; work() keeps
    // its own count, which trails this one.
    size_t schedulePass = 0;
    int scheduleRow = 0;

    // Between the inflating and the unfiltering.
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<Block *> spare;
    std::deque<Block *> full;
    bool noMoreBlocks = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread worker;
    // Set under the mutex, so that a thread about to wait in freeBlock() cannot miss it; atomic
    // because take() also polls it without the lock.
    std::atomic<bool> damaged{false};
    bool rowsDone = false; // written by the worker, read after it ended
};

// A state machine that may be stopped and resumed at any byte: each stage takes what it can from
// the piece and keeps its progress in the members. Returns false once the stage is Failed; bytes
// after the closing chunk are ignored.
bool PngDecoder::State::take(const uchar *p, const uchar *end)
{
    while (p < end && stage != Failed && stage != Ended) {
        switch (stage) {
        case Signature:
        case ChunkHeader: {
            // The signature and a chunk's header (length, type) are both 8 bytes and share `head`.
            // If a piece ends after 3 of them, headFill stays 3 and the next call wants 5.
            const int want = 8 - headFill;
            const int n = int(std::min<qint64>(want, end - p));
            std::memcpy(head + headFill, p, size_t(n));
            headFill += n;
            p += n;
            if (headFill < 8)
                break;
            headFill = 0;
            if (stage == Signature) {
                if (std::memcmp(head, kSignature, 8) != 0)
                    fail();
                else
                    stage = ChunkHeader;
            } else if (!startChunk()) {
                fail();
            }
            break;
        }
        case ChunkData: {
            const qsizetype n = qsizetype(std::min<qint64>(dataLeft, end - p));
            // The checksum runs along with the data, so image data is inflated before its chunk is
            // known to be sound. A mismatch found in endChunk() still fails the whole decoding,
            // and finish() then gives no picture.
            crc = crc32_gzip_refl(crc, p, quint64(n));
            if (type == kIDAT) {
                if (!inflate(p, n))
                    fail();
            } else {
                chunkData.append(reinterpret_cast<const char *>(p), n);
            }
            dataLeft -= n;
            p += n;
            // Without the test for Failed, an inflating error in a chunk's last piece would be
            // overwritten by the next stage.
            if (dataLeft == 0 && stage != Failed) {
                stage = ChunkCrc;
                crcFill = 0;
            }
            break;
        }
        case ChunkCrc: {
            const int n = int(std::min<qint64>(4 - crcFill, end - p));
            std::memcpy(crcBytes + crcFill, p, size_t(n));
            crcFill += n;
            p += n;
            if (crcFill == 4) {
                // endChunk() sets Ended itself at the closing chunk, which must not be turned back
                // into ChunkHeader.
                if (!endChunk())
                    fail();
                else if (stage != Ended)
                    stage = ChunkHeader;
            }
            break;
        }
        case Ended:
        case Failed:
            break;
        }
        // The worker met a row it could not unfilter: stop here instead of inflating more.
        if (damaged)
            fail();
    }
    return stage != Failed;
}

// Acts on the 8 bytes in `head` and chooses the next stage itself: ChunkData, or ChunkCrc straight
// away for an empty chunk, since take() leaves ChunkData only after consuming some data.
bool PngDecoder::State::startChunk()
{
    length = bigEndian(head);
    type = bigEndian(head + 4);
    // PNG allows lengths up to 2^31 - 1. The limit also keeps each piece of image data within the
    // 32-bit count that inflate() gives to ISA-L.
    if (length > 0x7fffffffu)
        return false;
    if (header.isEmpty() && type != kIHDR)
        return false;
    // A PNG checksum covers the type and the data, but not the length.
    crc = crc32_gzip_refl(0, head + 4, 4);
    if (type == kIDAT) {
        if (!imageDataSeen) {
            if (!begin())
                return false;
            imageDataSeen = true;
        }
    } else {
        // The first other chunk after the image data closes it, IEND included. Any IDAT that
        // follows still has its checksum verified, but inflate() passes over its data.
        if (imageDataSeen && !imageDataOver) {
            imageDataOver = true;
            if (!imageDataEnded())
                return false;
        }
        if (before.size() + after.size() + qint64(length) > kMaxOtherChunks)
            return false;
        chunkData.clear();
    }
    dataLeft = length;
    stage = ChunkData;
    if (dataLeft == 0) {
        stage = ChunkCrc;
        crcFill = 0;
    }
    return true;
}

// Called with all four checksum bytes in; false fails the decoding. IHDR goes into `header` rather
// than `before`, because onePixelPng() writes an altered copy of it.
bool PngDecoder::State::endChunk()
{
    const quint32 stored = bigEndian(crcBytes);
    if (type == kIDAT)
        return stored == crc;
    if (type == kIHDR) {
        if (!header.isEmpty() || stored != crc || chunkData.size() != 13)
            return false;
        header = chunkData;
        return true;
    }
    // Kept as they came, checksum and all: Qt's reader drops an ancillary
    // chunk whose checksum fails and refuses a critical one, and is asked.
    QByteArray &kept = imageDataSeen ? after : before;
    appendBigEndian(kept, length);
    appendBigEndian(kept, type);
    kept.append(chunkData);
    kept.append(reinterpret_cast<const char *>(crcBytes), 4);
    chunkData.clear();
    if (type == kIEND) {
        stage = Ended;
        return imageDataSeen;
    }
    return true;
}

// The same PNG reduced to one pixel, every chunk but the image data kept:
// what the ordinary decoding makes of them, without decoding the picture.
QByteArray PngDecoder::State::onePixelPng(bool withLater) const
{
    QByteArray png(kSignature, 8);
    QByteArray ihdr = header;
    // Width and height become 1; depth, colour type and interlacing stay. An interlaced picture of
    // one pixel has that pixel in its first pass, so a single row serves both layouts.
    ihdr.replace(0, 8, QByteArray("\0\0\0\1\0\0\0\1", 8));
    Png::appendChunk(png, "IHDR", ihdr);
    png.append(before);
    // Channels by colour type: 3 for RGB (2), 4 for RGBA (6). begin() has turned down types
    // outside the table before it calls this.
    static const int channelsOf[] = {1, 0, 3, 1, 2, 0, 4};
    const int bits = depth * channelsOf[colourType];
    // One filter byte (0, no filter) and one pixel of zero bits: 8-bit RGB takes 1 + 3 bytes,
    // 1-bit grey 1 + 1.
    const QByteArray row(1 + (bits + 7) / 8, '\0');
    QByteArray packed(row.size() + 64, '\0');
    isal_zstream stream;
    isal_deflate_stateless_init(&stream);
    stream.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(row.constData()));
    stream.avail_in = uint32_t(row.size());
    stream.next_out = reinterpret_cast<uint8_t *>(packed.data());
    stream.avail_out = uint32_t(packed.size());
    stream.gzip_flag = IGZIP_ZLIB;
    stream.end_of_stream = 1;
    stream.flush = NO_FLUSH;
    if (isal_deflate_stateless(&stream) != COMP_OK)
        return {};
    packed.resize(qsizetype(stream.total_out));
    Png::appendChunk(png, "IDAT", packed);
    if (withLater)
        png.append(after);
    else
        Png::appendChunk(png, "IEND", {});
    return png;
}

// The chunks before the image data are all there: whether this is a PNG
// taken here, and in which pixel format Qt's reader would give it.
bool PngDecoder::State::begin()
{
    if (header.size() != 13)
        return false;
    const auto *h = reinterpret_cast<const uchar *>(header.constData());
    width = bigEndian(h);
    height = bigEndian(h + 4);
    depth = h[8];
    colourType = h[9];
    if (h[10] != 0 || h[11] != 0 || h[12] > 1)
        return false;
    interlaced = h[12] == 1;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return false;
    // Looks for a tRNS chunk by stepping from chunk to chunk: 12 bytes of length, type and
    // checksum besides the data, so one with 6 bytes of data takes 18. endChunk() stored them
    // whole, so the steps land on chunk starts.
    const bool transparentColour = [this] {
        for (qsizetype at = 0; at + 8 <= before.size();) {
            const auto *p = reinterpret_cast<const uchar *>(before.constData() + at);
            if (bigEndian(p + 4) == kTRNS)
                return true;
            at += 12 + qsizetype(bigEndian(p));
        }
        return false;
    }();

    int channels = 0;
    QImage::Format format = QImage::Format_Invalid;
    switch (colourType) {
    case 0:
        channels = 1;
        if (depth == 8) {
            lines.placement = Png::Placement::Bytes;
            format = transparentColour ? QImage::Format_Indexed8 : QImage::Format_Grayscale8;
        } else if (depth == 1) {
            lines.placement = Png::Placement::InvertedBits;
            format = QImage::Format_Mono;
        } else if (depth == 2 || depth == 4) {
            lines.placement = Png::Placement::Packed;
            format = QImage::Format_Indexed8;
        }
        break;
    case 3:
        channels = 1;
        if (depth == 1) {
            lines.placement = Png::Placement::Bits;
            format = QImage::Format_Mono;
        } else if (depth == 2 || depth == 4 || depth == 8) {
            lines.placement = Png::Placement::Palette;
            format = QImage::Format_Indexed8;
        }
        break;
    case 2:
        channels = 3;
        lines.placement = Png::Placement::Rgb;
        format = QImage::Format_RGB32;
        break;
    case 4:
        channels = 2;
        lines.placement = Png::Placement::GreyAlpha;
        format = QImage::Format_ARGB32;
        break;
    case 6:
        channels = 4;
        lines.placement = Png::Placement::Rgba;
        format = QImage::Format_ARGB32;
        break;
    default:
        return false;
    }
    // Left to the ordinary decoding: depths given no format above, such as 16-bit grey, and among
    // the colour types other than grey and palette, any depth but 8 and any tRNS chunk.
    if (format == QImage::Format_Invalid || (colourType != 0 && colourType != 3 && (depth != 8 || transparentColour)))
        return false;

    // The format chosen above is only an expectation. Qt's reader must arrive at the same one from
    // the real header and chunks, or the rows would be placed in a layout the ordinary decoding
    // does not give.
    const QImage probe = qtDecoding(onePixelPng(false));
    if (probe.isNull() || probe.format() != format)
        return false;
    const QSize size{int(width), int(height)};
    if (!MemoryBudget::fits(size, format, budget))
        return false;
    image = PageBuffer::image(size, format);
    if (image.isNull())
        return false;
    image.setColorTable(probe.colorTable());
    lines.colours = probe.colorCount();
    // The worker writes through this pointer, so `image` must not be replaced or detached until
    // the worker has ended.
    lines.pixels = image.bits();
    lines.bytesPerLine = image.bytesPerLine();
    lines.depth = depth;

    const int bitsPerPixel = depth * channels;
    // The filters look back by whole bytes, and by at least one: 8-bit RGB gives 3, 4-bit palette
    // 1.
    bytesPerPixel = std::max(1, bitsPerPixel / 8);
    static const Png::Pass adam7[] = {{0, 0, 8, 8, 0, 0, 0}, {4, 0, 8, 8, 0, 0, 0}, {0, 4, 4, 8, 0, 0, 0},
                                      {2, 0, 4, 4, 0, 0, 0}, {0, 2, 2, 4, 0, 0, 0}, {1, 0, 2, 2, 0, 0, 0},
                                      {0, 1, 1, 2, 0, 0, 0}};
    const std::vector<Png::Pass> layouts = interlaced ? std::vector<Png::Pass>(std::begin(adam7), std::end(adam7))
                                                      : std::vector<Png::Pass>{{0, 0, 1, 1, 0, 0, 0}};
    for (Png::Pass pass : layouts) {
        // Columns of the picture that fall in this pass, rounded up. In the second pass (x0 4, dx
        // 8) a width of 5 gives (5 - 4 + 7) / 8 = 1 and a width of 4 gives 0; such an empty pass
        // has no rows in the stream, not even filter bytes, and is skipped.
        pass.width = int((qint64(width) - pass.x0 + pass.dx - 1) / pass.dx);
        pass.height = int((qint64(height) - pass.y0 + pass.dy - 1) / pass.dy);
        if (pass.width <= 0 || pass.height <= 0)
            continue;
        pass.rowBytes = qsizetype((qint64(pass.width) * bitsPerPixel + 7) / 8);
        maxRowBytes = std::max(maxRowBytes, pass.rowBytes);
        totalBytes += qint64(pass.height) * (1 + pass.rowBytes);
        passes.push_back(pass);
    }

    inflater = std::make_unique<inflate_state>();
    isal_inflate_init(inflater.get());
    inflater->crc_flag = ISAL_ZLIB;
    // A small picture needs no more than its own size.
    blockCapacity = std::max<qsizetype>(maxRowBytes + 1, qsizetype(std::min<qint64>(kBlockBytes, totalBytes)));
    // The 100 x 100 RGB picture gets blocks of 30100 bytes and two of them; 1920 x 1080 in RGBA
    // (8295480 bytes) would need 32 of 262144 and is held to 8.
    const int count = int(std::min<qint64>(kBlocks, totalBytes / blockCapacity + 1));
    const qsizetype capacity = blockCapacity;
    for (int i = 0; i < count; ++i) {
        auto block = std::make_unique<Block>();
        block->data = std::make_unique<uchar[]>(size_t(capacity + kSlack));
        spare.push_back(block.get());
        blocks.push_back(std::move(block));
    }
    // Last, since the thread reads nearly everything set above.
    worker = std::thread([this] { work(); });
    return true;
}

// The next block's size: as many whole rows as fit, at least one.
qsizetype PngDecoder::State::nextBlockSize()
{
    const qsizetype capacity = blockCapacity;
    qsizetype size = 0;
    while (schedulePass < passes.size()) {
        const Png::Pass &pass = passes[schedulePass];
        const qsizetype row = 1 + pass.rowBytes;
        // Rows of 7681 bytes (1920 pixels in RGBA) fill a block of 262144 with 34 of them, 261154
        // bytes. A block may hold the end of one pass and the start of the next, with rows of
        // different lengths.
        if (size > 0 && size + row > capacity)
            break;
        size += row;
        if (++scheduleRow == pass.height) {
            scheduleRow = 0;
            ++schedulePass;
        }
    }
    return size;
}

// Waits until the worker gives a block back. Null means the worker has stopped on an error;
// without that condition the wait would never end.
Block *PngDecoder::State::freeBlock()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !spare.empty() || damaged; });
    if (damaged)
        return nullptr;
    Block *block = spare.back();
    spare.pop_back();
    return block;
}

// Queues a full block, or with null announces that no more will come. Blocks already queued are
// still worked off, since work() leaves its loop only once the queue is empty.
void PngDecoder::State::handOver(Block *block)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (block)
            full.push_back(block);
        else
            noMoreBlocks = true;
    }
    changed.notify_all();
}

// Inflates one piece of image data. Once every row is out, the rest of the
// stream is only checked for its end: what Qt's reader (libpng) takes as a
// mere warning there (data beyond the rows, a damaged tail) is let pass too.
bool PngDecoder::State::inflate(const uchar *p, qsizetype n)
{
    // Bytes after the end of the zlib stream, and image data after another chunk, are accepted and
    // dropped.
    if (streamEnded || imageDataOver)
        return true;
    inflate_state *s = inflater.get();
    s->next_in = const_cast<uchar *>(p);
    s->avail_in = uint32_t(n);
    // ISA-L may hold output back after it took the last input: it is called
    // until it makes no more progress.
    while (!streamEnded) {
        uchar *out = nullptr;
        if (!rowsInflated) {
            if (!filling) {
                filling = freeBlock();
                if (!filling)
                    return false;
                filling->size = 0;
                fillTarget = nextBlockSize();
            }
            out = filling->data.get() + filling->size;
            s->next_out = out;
            s->avail_out = uint32_t(fillTarget - filling->size);
        } else {
            // With every row out, the output goes to a scratch buffer that is overwritten each
            // time, just to let the inflater reach the stream's end.
            constexpr qsizetype kScratch = 32768;
            if (!scratch)
                scratch = std::make_unique<uchar[]>(size_t(kScratch));
            s->next_out = scratch.get();
            s->avail_out = uint32_t(kScratch);
        }
        const uint32_t inBefore = s->avail_in;
        const uint32_t outBefore = s->avail_out;
        const int result = isal_inflate(s);
        const qsizetype produced = qsizetype(outBefore - s->avail_out);
        if (out) {
            filling->size += produced;
            inflated += produced;
            if (filling->size == fillTarget) {
                handOver(filling);
                filling = nullptr;
                rowsInflated = inflated == totalBytes;
            }
        }
        if (result != ISAL_DECOMP_OK) {
            // A wrong checksum is found by zlib in the same call as the last
            // row, and refused.
            if (!rowsInflated || result == ISAL_INCORRECT_CHECKSUM)
                return false;
            streamEnded = true;
            break;
        }
        if (s->block_state == ISAL_BLOCK_FINISH) {
            streamEnded = true;
            if (!rowsInflated)
                return false;
            break;
        }
        // Neither input taken nor output given: it needs the next piece. A partly filled block
        // stays in `filling` until then.
        if (s->avail_in == inBefore && produced == 0)
            break;
    }
    return true;
}

// The image data is over (another chunk came): every row must be out, and
// the stream ended, or Qt's reader finds "not enough image data".
bool PngDecoder::State::imageDataEnded()
{
    if (!rowsInflated || !streamEnded)
        return false;
    handOver(nullptr);
    return true;
}

// Takes blocks in the order they were filled, undoes each row's filter against the row before it
// and places the result in the image. Runs outside the mutex except to fetch and return blocks.
void PngDecoder::State::work()
{
    std::vector<uchar> rows;
    // An exception leaving a thread's function would terminate the program, so a lack of memory is
    // reported through `damaged` instead.
    try {
        rows.assign(size_t(3 * (maxRowBytes + kSlack)), 0);
    } catch (const std::bad_alloc &) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            damaged = true;
        }
        changed.notify_all();
        return;
    }
    // Three row buffers in one allocation. The first stays zero and stands for the row above the
    // first row of each pass, since filters do not reach across passes; the other two swap roles
    // after every row.
    uchar *zeros = rows.data();
    uchar *prev = zeros + maxRowBytes + kSlack;
    uchar *cur = prev + maxRowBytes + kSlack;
    size_t passIndex = 0;
    int row = 0;
    for (;;) {
        Block *block = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return !full.empty() || noMoreBlocks; });
            if (full.empty())
                break;
            block = full.front();
            full.pop_front();
        }
        const uchar *p = block->data.get();
        const uchar *end = p + block->size;
        bool ok = true;
        while (p < end && passIndex < passes.size()) {
            const Png::Pass &pass = passes[passIndex];
            if (!Png::unfilter(p[0], p + 1, row == 0 ? zeros : prev, cur, pass.rowBytes, bytesPerPixel)) {
                ok = false;
                break;
            }
            Png::placeRow(lines, pass, row, cur);
            std::swap(prev, cur);
            p += 1 + pass.rowBytes;
            if (++row == pass.height) {
                row = 0;
                ++passIndex;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Never allocates: `spare` held all the blocks at once in begin() and keeps that
            // capacity.
            spare.push_back(block);
            if (!ok)
                damaged = true;
        }
        changed.notify_all();
        if (!ok)
            return;
    }
    rowsDone = passIndex == passes.size();
}

// Abandons the work: queued blocks are dropped, and the worker ends after the block in hand. Does
// nothing if the worker never started or was already joined, so the destructor may call it after
// finish().
void PngDecoder::State::stopWorker()
{
    if (!worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        noMoreBlocks = true;
        full.clear();
    }
    changed.notify_all();
    worker.join();
}

PngDecoder::PngDecoder(qint64 budget) : d(std::make_unique<State>())
{
    d->budget = budget;
}

PngDecoder::~PngDecoder() = default;

bool PngDecoder::feed(const char *data, qsizetype size)
{
    if (size <= 0)
        return d->stage != State::Failed;
    const auto *p = reinterpret_cast<const uchar *>(data);
    // Short of memory or threads, it gives up: the ordinary decoding then
    // has its say, "Out of memory" included.
    try {
        // Besides failed allocations, starting the thread in begin() may throw.
        return d->take(p, p + size);
    } catch (...) {
        d->fail();
        return false;
    }
}

// True once begin() has accepted the picture and its worker runs, until something fails.
bool PngDecoder::started() const
{
    return d->imageDataSeen && d->stage != State::Failed;
}

bool PngDecoder::failed() const
{
    return d->stage == State::Failed;
}

// Ends the decoding and gives the picture, or a null image if the stream is cut short, a row was
// damaged or Qt's reader refuses the kept chunks. The picture is moved out, so a second call
// returns null.
QImage PngDecoder::finish()
{
    State &s = *d;
    // Qt's reader lends a closing chunk the checksum it lacks.
    if (s.stage == State::ChunkCrc && s.type == kIEND && s.imageDataSeen) {
        appendBigEndian(s.after, s.length);
        appendBigEndian(s.after, s.type);
        s.after.append(s.chunkData);
        s.after.append(kIendCrc, 4);
        s.stage = State::Ended;
    }
    if (s.stage != State::Ended) {
        s.fail();
        s.stopWorker();
        return {};
    }
    // The closing chunk ended the image data: the worker has its last block.
    if (s.worker.joinable())
        s.worker.join();
    // `rowsDone` is a plain bool: reading it is sound only after the join above.
    if (s.damaged || !s.rowsDone) {
        s.fail();
        return {};
    }
    // Asked again, now with the chunks after the image data. If these change the format or the
    // colour table that begin() worked with, the rows already placed no longer match and the
    // result is dropped.
    const QImage metadata = qtDecoding(s.onePixelPng(true));
    if (metadata.isNull() || metadata.format() != s.image.format() || metadata.colorTable() != s.image.colorTable()) {
        s.fail();
        return {};
    }
    // Moved, not copied: the setters below would detach a shared image and copy all its pixels.
    QImage image = std::move(s.image);
    image.setColorSpace(metadata.colorSpace());
    image.setDotsPerMeterX(metadata.dotsPerMeterX());
    image.setDotsPerMeterY(metadata.dotsPerMeterY());
    image.setOffset(metadata.offset());
    for (const QString &key : metadata.textKeys())
        image.setText(key, metadata.text(key));
    return image;
}
