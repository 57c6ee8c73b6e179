// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// What a paste from another program costs, printed as figures: for square
// noise PNGs made by libpng with its default settings (as GTK and GIMP make
// them), the paste as a ratio to what another program needs for the same
// picture: reading the bytes (`xclip -o`) plus a plain libpng decode.
// Run under tests/x11-session.sh; sizes on the command line (default 2000
// 4000 6000; 16000 takes minutes to encode once, then stays in /tmp).

#include "controls/bitmap.h"
#include "clipboard/clipboard.h"
#include "base/exceptions.h"
#include "x11/selectionreader.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

QString noisePng(int side)
{
    const QString path = QStringLiteral("/tmp/kolvatra-bench-noise-%1.png").arg(side);
    if (QFile::exists(path))
        return path;
    std::vector<png_byte> rgb(size_t(side) * side * 3);
    QRandomGenerator random(7);
    for (size_t i = 0; i + 4 <= rgb.size(); i += 4) {
        const quint32 v = random.generate();
        std::memcpy(&rgb[i], &v, 4);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(side);
    image.height = png_uint_32(side);
    image.format = PNG_FORMAT_RGB;
    const QString partial = path + QStringLiteral(".part");
    if (!png_image_write_to_file(&image, partial.toLocal8Bit().constData(), 0, rgb.data(), 0, nullptr))
        qFatal("cannot write %s", qPrintable(partial));
    QFile::rename(partial, path);
    return path;
}

bool plainDecode(const QByteArray &bytes)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.constData(), size_t(bytes.size())))
        return false;
    image.format = PNG_FORMAT_BGRA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    png_image_free(&image);
    return ok;
}

double bestOf(int runs, const std::function<bool()> &step)
{
    double best = 1e99;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!step())
            return -1;
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

bool otherProgramReads()
{
    QProcess xclip;
    xclip.setStandardOutputFile(QProcess::nullDevice());
    xclip.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "image/png"});
    return xclip.waitForFinished(60000) && xclip.exitCode() == 0;
}

bool offered()
{
    QProcess xclip;
    xclip.start(QStringLiteral("timeout"), {"2", "xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
    xclip.waitForFinished(5000);
    return xclip.readAllStandardOutput().contains("image/png");
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb") ||
        QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) {
        std::printf("bench_paste: needs an X server and xclip (run under tests/x11-session.sh)\n");
        return 0;
    }
    QList<int> sides;
    for (int i = 1; i < argc; ++i)
        sides.append(QByteArray(argv[i]).toInt());
    if (sides.isEmpty())
        sides = {2000, 4000, 6000};

    std::printf("%6s %10s %11s %10s %10s %10s %8s\n", "side", "png MB", "transfer", "decode", "our read", "paste",
                "ratio");
    X11::SelectionReader reader;
    for (int side : sides) {
        const QString path = noisePng(side);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();

        QProcess owner;
        owner.setStandardInputFile(path);
        owner.start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i"});
        for (QDeadlineTimer deadline(30000); !offered() && !deadline.hasExpired();) {
        }

        const double transfer = bestOf(3, otherProgramReads);
        const double decode = bestOf(3, [&] { return plainDecode(bytes); });
        // The bytes alone, through the paste's own reader.
        const double ownRead = bestOf(3, [&] {
            const auto rank = [](const QStringList &offered) {
                return offered.contains(QStringLiteral("image/png")) ? QStringList{QStringLiteral("image/png")}
                                                                     : QStringList();
            };
            const auto accept = [&](const QString &, const QByteArray &read) { return read == bytes; };
            return reader.read(rank, {}, accept, {4000, 1000, 30000, 4000}, qint64(4) << 30) ==
                   X11::SelectionReader::Outcome::Accepted;
        });
        const double paste = bestOf(3, [] {
            TBitmap bitmap;
            try {
                bitmap.Assign(Clipboard());
            } catch (const Exception &e) {
                std::printf("paste failed: %s\n", e.what());
                return false;
            }
            return !bitmap.Empty();
        });
        std::printf("%6d %10.1f %9.0fms %8.0fms %8.0fms %8.0fms %8.2f\n", side, bytes.size() / 1e6, transfer,
                    decode, ownRead, paste, paste / (transfer + decode));
        std::fflush(stdout);
        owner.kill();
        owner.waitForFinished();
    }
    return 0;
}
