// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QImage>

#include <memory>

class QString;

// Decodes a picture while it is still arriving in pieces, so that the
// decoding overlaps the transfer, and without holding the whole transfer
// beside the picture: a PNG of the kinds PngDecoder takes is decoded as it
// comes and its pieces are let go of once decoded. Anything else (another
// format, a kind of PNG taken only by the ordinary decoding) is kept whole,
// and decoded the ordinary way at the end.
class PngStream
{
public:
    // Who keeps the bytes for the ordinary decoding: the stream, so that a
    // reader can let go of every piece it fed, or the caller, which then
    // decodes them itself where finish(bytes) gives nothing.
    enum class Keeping { Stream, Caller };

    // `budget` as for ImageDecoding::decode.
    explicit PngStream(qint64 budget, Keeping keeping = Keeping::Stream);
    ~PngStream();
    PngStream(const PngStream &) = delete;
    PngStream &operator=(const PngStream &) = delete;

    // The next piece; lent for the call only.
    void feed(const char *data, qsizetype size);

    // Once every piece was fed: the picture the bytes, offered as `type`,
    // hold by the ordinary decoding's rules, or a null image where they hold
    // none. Throws EOutOfMemory as the ordinary decoding does.
    QImage finish(const QString &type);
    // The same where the caller keeps the bytes: a null image where the
    // pieces were not decoded as they came, or were damaged, and the caller
    // decodes `bytes` the ordinary way.
    QImage finish(const QByteArray &bytes);

    // Whether the pieces went to the decoding as they came rather than
    // being kept; such a stream has no bytes to fall back on, and a PNG
    // damaged in its image data gives no picture.
    bool decodedInPieces() const;

private:
    struct State;
    std::unique_ptr<State> d;
};
