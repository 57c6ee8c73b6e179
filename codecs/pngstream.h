// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QImage>

#include <memory>

class QByteArray;

// Decodes a PNG while it is still arriving, so that the decoding overlaps a
// transfer in pieces. It takes only the kinds of PNG that other programs put
// on the clipboard for a photo or a screenshot (8-bit RGB or RGBA, not
// interlaced, no transparency chunk) and gives exactly the picture the
// ordinary decoding gives for them; for anything else it steps aside and the
// caller decodes the whole bytes the ordinary way.
class PngStream
{
public:
    PngStream();
    ~PngStream();
    PngStream(const PngStream &) = delete;
    PngStream &operator=(const PngStream &) = delete;

    void feed(const char *data, qsizetype size);

    // Once all of `bytes` was fed: the picture, or a null image when this
    // stream stepped aside or the data is not a whole PNG by the ordinary
    // decoding's rules (the caller then decodes `bytes` itself).
    QImage finish(const QByteArray &bytes);

private:
    struct State;
    std::unique_ptr<State> d;
};
