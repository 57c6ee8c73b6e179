// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// Writes the fuzzer's seed corpus into a folder: one subfolder a format
// ("png", "bmp"...), one file a sample, led by the byte that selects the
// type the sample is offered under.
#include "decodeinput.h"
#include "sampleimages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

quint32 le(const QByteArray &bytes, qsizetype at, int size)
{
    quint32 v = 0;
    for (int i = size - 1; i >= 0 && at + i < bytes.size(); --i)
        v = (v << 8) | uchar(bytes[at + i]);
    return v;
}

// Seeds next to faults the checks once let through: a little-endian TIFF
// whose last strip's byte count is a few bytes short, and an icon whose
// first image is a PNG claiming far more than the icon's directory.
QByteArray nearFault(const SampleImages::Sample &sample)
{
    QByteArray bytes = sample.bytes;
    if (sample.name.startsWith("tiff") && bytes.startsWith(QByteArray("II*\0", 4))) {
        const quint32 ifd = le(bytes, 4, 4);
        for (quint32 i = 0; i < le(bytes, ifd, 2); ++i) {
            const qsizetype entry = ifd + 2 + 12 * i;
            const quint32 tag = le(bytes, entry, 2);
            if (tag != 279 && tag != 325)
                continue;
            const int size = le(bytes, entry + 2, 2) == 3 ? 2 : 4;
            const quint32 count = le(bytes, entry + 4, 4);
            const qsizetype last = (count * size <= 4 ? entry + 8 : le(bytes, entry + 8, 4)) + (count - 1) * size;
            const quint32 value = le(bytes, last, size);
            if (value < 4 || last + size > bytes.size())
                return {};
            for (int k = 0; k < size; ++k)
                bytes[last + k] = char((value - 3) >> (8 * k));
            return bytes;
        }
    }
    if ((sample.name.startsWith("ico") || sample.name.startsWith("cur")) && bytes.size() > 22) {
        const qsizetype png = le(bytes, 18, 4);
        if (bytes.mid(png + 12, 4) == "IHDR") {
            for (qsizetype at : {png + 16, png + 20})
                for (int k = 0; k < 4; ++k)
                    bytes[at + k] = char(30000 >> (24 - 8 * k));
            return bytes;
        }
    }
    return {};
}

bool writeSeed(const QDir &root, const QString &format, const QString &name, const QString &type,
               const QByteArray &bytes)
{
    QFile file(root.filePath(format + QLatin1Char('/') + name));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.putChar(char(DecodeInput::selectorOf(type)));
    file.write(bytes);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus <folder>\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    for (const SampleImages::Sample &sample : SampleImages::all()) {
        const QString format = QString::fromLatin1(sample.name.split('-').first());
        root.mkpath(format);
        const QString name = QString::fromLatin1(sample.name);
        if (!writeSeed(root, format, name, sample.mimeType, sample.bytes))
            return 1;
        const QByteArray near = nearFault(sample);
        if (!near.isEmpty() && !writeSeed(root, format, name + QStringLiteral("-near-fault"), sample.mimeType, near))
            return 1;
    }
    return 0;
}
