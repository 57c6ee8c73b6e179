// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Small encoded pictures of every format a paste can meet, one for each
// header, colour type, depth and compression worth telling apart. They are
// made here rather than kept as files, so that the decoding tests and the
// fuzzer's seed corpus start from the same bytes.
namespace SampleImages {

struct Sample
{
    QByteArray name;     // unique, usable as a file name ("png-gray2-interlaced")
    QString mimeType;    // the type it would be offered under
    QByteArray bytes;
};

QList<Sample> all();

// Helpers for hand-built faults.
QByteArray pngChunk(const char *type, const QByteArray &data);
QByteArray pngFile(int width, int height, int bitDepth, int colourType, const QByteArray &idat,
                   bool interlaced = false);
QByteArray jpegWithFrame(int width, int height);
// An icon (type 1) or cursor (type 2) of one PNG; an ICNS of one PNG.
QByteArray icoWithPng(const QByteArray &png, int width, int height, int type = 1);
QByteArray icnsWithPng(const QByteArray &png);

} // namespace SampleImages
