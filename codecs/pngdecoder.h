// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QImage>

#include <memory>

// Decodes the PNGs other programs put on the clipboard (8-bit grey, RGB,
// RGBA and grey with alpha; palettes and grey of up to 8 bits; interlaced or
// not) at the speed of the machine: the image data is inflated by ISA-L as
// it arrives, and its rows are unfiltered on a thread of their own, in step,
// straight into the picture. The picture is exactly the one Qt's own PNG
// reader makes of the same bytes: pixel format, colour table, colour space,
// texts, resolution and offset. Anything else (16 bits a sample, a
// transparent colour in RGB, an unusual header) it gives up on, before it
// has begun on the pixels, and the caller decodes the bytes the ordinary way.
class PngDecoder
{
public:
    // `budget`: the bytes the picture may take (MemoryBudget::pictureBytes);
    // a larger one is given up on, for the ordinary decoding to refuse.
    explicit PngDecoder(qint64 budget);
    ~PngDecoder();
    PngDecoder(const PngDecoder &) = delete;
    PngDecoder &operator=(const PngDecoder &) = delete;

    // Takes the next bytes, in pieces of any size. False once the decoder
    // has given up: the rest need not be fed.
    bool feed(const char *data, qsizetype size);

    // Whether it has taken the picture on: the chunks before the image data
    // were read, the picture is allocated and its rows are coming. A decoder
    // that gives up after this has met damaged or missing image data.
    bool started() const;
    bool failed() const;

    // After the last byte: the picture, or a null image when the decoder
    // gave up or the bytes ended before the PNG did.
    QImage finish();

private:
    struct State;
    std::unique_ptr<State> d;
};
