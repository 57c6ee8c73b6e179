// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/pngstream.h"

#include "codecs/imagecompleteness.h"
#include "codecs/imagedecoding.h"
#include "codecs/memorybudget.h"
#include "base/pagebuffer.h"

#include <QByteArray>
#include <QColorSpace>
#include <QString>

#include <png.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";

quint32 bigEndian(const char *p)
{
    return quint32(uchar(p[0])) << 24 | quint32(uchar(p[1])) << 16 | quint32(uchar(p[2])) << 8 | uchar(p[3]);
}

void appendBigEndian(QByteArray &bytes, quint32 value)
{
    const char b[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    bytes.append(b, 4);
}

void appendChunk(QByteArray &png, const char *type, const QByteArray &data)
{
    appendBigEndian(png, quint32(data.size()));
    const qsizetype start = png.size();
    png.append(type, 4);
    png.append(data);
    appendBigEndian(png, quint32(crc32(0, reinterpret_cast<const Bytef *>(png.constData() + start),
                                       uInt(png.size() - start))));
}

// The same PNG reduced to one pixel: every chunk but the image data kept, so
// that the ordinary decoding tells what it makes of them (colour space, text,
// resolution) without decoding the picture again.
QByteArray onePixelCopy(const QByteArray &bytes)
{
    QByteArray png(kSignature, 8);
    bool dataWritten = false;
    for (qsizetype at = 8; at + 12 <= bytes.size();) {
        const quint32 length = bigEndian(bytes.constData() + at);
        if (qint64(length) > bytes.size() - at - 12)
            return {};
        const QByteArray type = bytes.mid(at + 4, 4);
        at += 12 + qsizetype(length);
        if (type == "IHDR") {
            QByteArray data = bytes.mid(at - 4 - qsizetype(length), length);
            if (data.size() != 13)
                return {};
            data.replace(0, 8, QByteArray("\0\0\0\1\0\0\0\1", 8));
            appendChunk(png, "IHDR", data);
            continue;
        }
        if (type == "IDAT") {
            if (!dataWritten) {
                const char colourType = bytes.at(25);
                const QByteArray row(colourType == 6 ? 5 : 4, '\0');
                QByteArray packed(int(compressBound(uLong(row.size()))), '\0');
                uLongf packedSize = uLongf(packed.size());
                compress(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                         reinterpret_cast<const Bytef *>(row.constData()), uLong(row.size()));
                packed.resize(qsizetype(packedSize));
                appendChunk(png, "IDAT", packed);
                dataWritten = true;
            }
            continue;
        }
        // Verbatim, checksum included: a chunk whose checksum fails is
        // dropped by the decoding, and must be dropped here too.
        png.append(bytes.constData() + at - 12 - qsizetype(length), 12 + qsizetype(length));
        if (type == "IEND")
            break;
    }
    return png;
}

// The ordinary decoding has its say on whatever this stream fails on, so
// libpng's messages are not wanted; errors still end in a long jump.
void quietly(png_structp, png_const_charp) {}

void quietErrors(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

} // namespace

// The decoding runs on a thread of its own while the pieces come in, and
// has ended before the paste that started it returns.
struct PngStream::State
{
    ~State()
    {
        stop();
        if (png)
            png_destroy_read_struct(&png, &info, nullptr);
    }

    void run();
    void process(QByteArray &piece);
    void stop();

    static void onInfo(png_structp png, png_infop info);
    static void onRow(png_structp png, png_bytep row, png_uint_32 number, int pass);
    static void onEnd(png_structp png, png_infop info);

    png_structp png = nullptr;
    png_infop info = nullptr;
    // Judged on the paste's thread, before the decoding's own begins.
    qint64 budget = 0;
    QImage image;
    bool alpha = false;
    std::atomic<bool> steppedAside{false};
    bool ended = false;
    qsizetype fed = 0;

    std::thread worker;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> pieces;
    qsizetype queued = 0;
    bool closed = false;
};

// Pieces not yet decoded, at most: beyond this the transfer waits for the
// decoding rather than holding the data twice.
constexpr qsizetype kMaxQueued = qsizetype(64) << 20;

void PngStream::State::run()
{
    for (;;) {
        QByteArray piece;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return closed || !pieces.empty(); });
            if (pieces.empty())
                return;
            piece = std::move(pieces.front());
            pieces.pop_front();
            queued -= piece.size();
        }
        changed.notify_all();
        if (!steppedAside && !ended)
            process(piece);
    }
}

// libpng reports errors by a long jump; nothing with a destructor lives
// between here and the libpng frames it unwinds.
void PngStream::State::process(QByteArray &piece)
{
    if (setjmp(png_jmpbuf(png))) {
        steppedAside = true;
        image = QImage();
        return;
    }
    png_process_data(png, info, reinterpret_cast<png_bytep>(piece.data()), size_t(piece.size()));
    if (steppedAside)
        image = QImage();
}

void PngStream::State::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    changed.notify_all();
    if (worker.joinable())
        worker.join();
}

// Nothing with a destructor may live in these frames: libpng leaves them
// by a long jump on an error, or when the stream steps aside.
void PngStream::State::onInfo(png_structp png, png_infop info)
{
    auto *s = static_cast<State *>(png_get_progressive_ptr(png));
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    const bool plain = depth == 8 && (colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGBA) &&
                       interlace == PNG_INTERLACE_NONE && !png_get_valid(png, info, PNG_INFO_tRNS);
    const QImage::Format format = colourType == PNG_COLOR_TYPE_RGBA ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const QSize size(int(std::min<png_uint_32>(width, INT_MAX)), int(std::min<png_uint_32>(height, INT_MAX)));
    // The ordinary decoding gives the verdict on anything unusual or too
    // large, and on whether the data can hold the picture it claims: that
    // is judged on the whole bytes, at the end. Until then only the rows
    // that came are touched.
    if (!plain || size.isEmpty() || !MemoryBudget::fits(size, format, s->budget))
        png_error(png, "stepping aside");
    s->image = PageBuffer::image(size, format);
    if (s->image.isNull())
        png_error(png, "stepping aside");
    s->alpha = colourType == PNG_COLOR_TYPE_RGBA;
    png_start_read_image(png);
    if (png_get_rowbytes(png, info) != size_t(width) * (s->alpha ? 4 : 3))
        png_error(png, "stepping aside");
}

void PngStream::State::onRow(png_structp png, png_bytep row, png_uint_32 number, int)
{
    auto *s = static_cast<State *>(png_get_progressive_ptr(png));
    if (!row || s->image.isNull() || int(number) >= s->image.height())
        return;
    // Straight into the picture's own pixel format, in one pass.
    auto *out = reinterpret_cast<quint32 *>(s->image.scanLine(int(number)));
    const int width = s->image.width();
    if (s->alpha) {
        for (int x = 0; x < width; ++x, row += 4)
            out[x] = quint32(row[3]) << 24 | quint32(row[0]) << 16 | quint32(row[1]) << 8 | row[2];
    } else {
        for (int x = 0; x < width; ++x, row += 3)
            out[x] = 0xff000000u | quint32(row[0]) << 16 | quint32(row[1]) << 8 | row[2];
    }
}

void PngStream::State::onEnd(png_structp png, png_infop)
{
    static_cast<State *>(png_get_progressive_ptr(png))->ended = true;
}

PngStream::PngStream() : d(std::make_unique<State>())
{
    d->budget = MemoryBudget::pictureBytes();
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &quietErrors, &quietly);
    if (d->png)
        d->info = png_create_info_struct(d->png);
    if (!d->png || !d->info) {
        d->steppedAside = true;
        return;
    }
    png_set_progressive_read_fn(d->png, d.get(), &State::onInfo, &State::onRow, &State::onEnd);
}

PngStream::~PngStream() = default;

void PngStream::feed(const char *data, qsizetype size)
{
    State *s = d.get();
    if (s->fed == 0 && (size < 8 || std::memcmp(data, kSignature, 8) != 0))
        s->steppedAside = true;
    s->fed += size;
    if (s->steppedAside || size <= 0)
        return;
    QByteArray piece(data, size);
    {
        std::unique_lock<std::mutex> lock(s->mutex);
        s->changed.wait(lock, [s] { return s->queued < kMaxQueued || s->steppedAside; });
        s->queued += piece.size();
        s->pieces.push_back(std::move(piece));
    }
    s->changed.notify_all();
    if (!s->worker.joinable())
        s->worker = std::thread([s] { s->run(); });
}

QImage PngStream::finish(const QByteArray &bytes)
{
    State *s = d.get();
    s->stop();
    if (s->steppedAside || !s->ended || s->image.isNull() || s->fed != bytes.size() ||
        !isCompleteImage(bytes, "png"))
        return {};
    const QImage metadata = ImageDecoding::decode(onePixelCopy(bytes), QStringLiteral("image/png"));
    if (metadata.isNull() || metadata.format() != s->image.format())
        return {};
    QImage image = std::move(s->image);
    image.setColorSpace(metadata.colorSpace());
    image.setDotsPerMeterX(metadata.dotsPerMeterX());
    image.setDotsPerMeterY(metadata.dotsPerMeterY());
    image.setOffset(metadata.offset());
    for (const QString &key : metadata.textKeys())
        image.setText(key, metadata.text(key));
    return image;
}
