// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QList>

// Whether encoded bytes hold a whole picture, judged from their structure
// before any decoding: all the data the header announces is there (Qt's
// readers take many kinds of data cut short as a whole picture, the missing
// rows black), and the header claims no more pixels than that data can hold
// (a few hundred bytes that claim 20000 x 20000 pixels are a bomb, not a
// picture). `format` is the reader's name ("bmp"); formats this cannot judge
// are refused.
bool isCompleteImage(const QByteArray &bytes, const QByteArray &format);

// Whether bytes are the beginning of a picture that ended early, as a
// transfer stopped on the way leaves it: a PNG whose chunks, well formed as
// far as they go, run out before its end chunk, or a BMP of rows of fixed
// length with fewer bytes than its header gives them. Judged by the bytes,
// whatever type they were offered as; anything else, damaged or not, is not.
bool isCutShort(const QByteArray &bytes);

// The pictures of another format, each with a header of its own, that the
// reader of a container (an icon) may decode in its place: a PNG inside an
// ICO, CUR or ICNS. The container's directory gives a size of its own, which
// says nothing of theirs. Empty for other formats and for containers of
// bitmaps only. The arrays share `bytes`' storage.
QList<QByteArray> embeddedPictures(const QByteArray &bytes, const QByteArray &format);
