// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// libFuzzer entry over the function a paste turns (offered type, bytes) into
// a picture with, and the ranking of offered types; for PNG bytes also the
// fast PNG decoding alone and the decoding in pieces.
#include "decodeinput.h"

#include "base/exceptions.h"
#include "codecs/imagedecoding.h"
#include "codecs/memorybudget.h"
#include "codecs/pngdecoder.h"
#include "codecs/pngstream.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

#include <QByteArray>
#include <QImage>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

QImage qtReads(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QImage image;
    return reader.read(&image) ? image : QImage();
}

bool same(const QImage &a, const QImage &b)
{
    return a == b && a.colorTable() == b.colorTable() && a.colorSpace() == b.colorSpace() &&
           a.textKeys() == b.textKeys() && a.offset() == b.offset() && a.dotsPerMeterX() == b.dotsPerMeterX() &&
           a.dotsPerMeterY() == b.dotsPerMeterY();
}

// The fast PNG decoding on its own, whole and in pieces as a paste feeds
// it: a picture it gives is the one Qt's reader gives; a paste in pieces
// gives what the decoding of the whole bytes gave.
// Read once: it reads files of /proc and the cgroups on every call.
qint64 budget()
{
    static const qint64 bytes = MemoryBudget::pictureBytes();
    return bytes;
}

void checkFastPng(const QByteArray &bytes, const QString &type, const QImage &decoded, bool outOfMemory)
{
    PngDecoder decoder(budget());
    decoder.feed(bytes.constData(), bytes.size());
    const QImage fast = decoder.finish();
    if (!fast.isNull() && !same(fast, qtReads(bytes)))
        abort();

    PngStream stream(budget());
    const qsizetype piece = 1 + qsizetype(uchar(bytes.back())) * 7;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        stream.feed(bytes.constData() + at, std::min(piece, bytes.size() - at));
    QImage streamed;
    try {
        streamed = stream.finish(type);
    } catch (const EOutOfMemory &) {
        if (!outOfMemory)
            abort();
        return;
    }
    // Where the decoding in pieces took the picture on and then met damage,
    // it has no bytes to fall back on.
    if (!streamed.isNull() && !same(streamed, decoded))
        abort();
    if (streamed.isNull() && !decoded.isNull() && !stream.decodedInPieces() && !outOfMemory)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Qt's readers warn about every damaged input; the fuzzer's own output
    // is what matters.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtFatalMsg) {
            fprintf(stderr, "%s\n", qPrintable(message));
            abort();
        }
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const auto &types = DecodeInput::types();
    const QString type = QString::fromLatin1(types[data[0] % types.size()]);

    // The ranking over an offer of this type and the ones the selector's
    // high bits pick: it keeps only offered picture types and never repeats.
    QStringList offered{type};
    for (size_t i = 0; i < 4; ++i)
        if (data[0] & (0x10 << i))
            offered.append(QString::fromLatin1(types[(data[0] + 3 * i + 1) % types.size()]));
    const QStringList ranked = ImageDecoding::rankedTypes(offered);
    for (const QString &t : ranked)
        if (!offered.contains(t) || ranked.count(t) > offered.count(t))
            abort();

    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QImage image;
    bool outOfMemory = false;
    try {
        image = ImageDecoding::decode(bytes, type, budget());
        if (!image.isNull() && (image.width() <= 0 || image.height() <= 0))
            abort();
    } catch (const EOutOfMemory &) {
        outOfMemory = true;
    }
    if (bytes.startsWith("\x89PNG"))
        checkFastPng(bytes, type, image, outOfMemory);
    return 0;
}
