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
        QFile file(root.filePath(format + QLatin1Char('/') + QString::fromLatin1(sample.name)));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.putChar(char(DecodeInput::selectorOf(sample.mimeType)));
        file.write(sample.bytes);
    }
    return 0;
}
