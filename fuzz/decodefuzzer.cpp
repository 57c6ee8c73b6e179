// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// libFuzzer entry over the function a paste turns (offered type, bytes) into
// a picture with, and the ranking of offered types.
#include "decodeinput.h"

#include "base/exceptions.h"
#include "codecs/imagedecoding.h"

#include <QByteArray>
#include <QImage>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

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
    try {
        const QImage image = ImageDecoding::decode(bytes, type);
        if (!image.isNull() && (image.width() <= 0 || image.height() <= 0))
            abort();
    } catch (const EOutOfMemory &) {
    }
    return 0;
}
