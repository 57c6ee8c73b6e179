// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// What a paste from another program costs, printed as figures: for square
// PNGs made by libpng with its default settings (as GTK and GIMP make them)
// of noise, of a photo and of a screenshot, the paste as a ratio to what
// another program needs for the same picture in the same run: reading the
// bytes (`xclip -o`) plus a plain single-thread libpng decode; and the peak
// growth of resident memory during the paste, in MB and against the
// picture's own size. Run under tests/x11-session.sh; sides and kinds on the
// command line (default 2000 6000, all three kinds; 16000 takes minutes to
// encode once, then stays in /tmp).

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
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

enum class Kind { Noise, Photo, Screenshot };

const char *nameOf(Kind kind)
{
    return kind == Kind::Noise ? "noise" : kind == Kind::Photo ? "photo" : "screen";
}

// Photo-like: smooth shading with grain; screenshot-like: flat boxes, rules
// and lines of small glyphs on white; noise: every byte random.
void fillRow(Kind kind, int side, int y, png_byte *row, QRandomGenerator &random)
{
    if (kind == Kind::Noise) {
        for (int i = 0; i + 4 <= side * 3; i += 4) {
            const quint32 v = random.generate();
            std::memcpy(row + i, &v, 4);
        }
        return;
    }
    for (int x = 0; x < side; ++x) {
        int r, g, b;
        if (kind == Kind::Photo) {
            const double u = double(x) / side, v = double(y) / side;
            const int grain = int(random.bounded(13u)) - 6;
            r = int(128 + 100 * std::sin(6.0 * u + 2.0 * v)) + grain;
            g = int(128 + 90 * std::sin(4.0 * v - 3.0 * u * v)) + grain;
            b = int(128 + 80 * std::cos(5.0 * (u + v))) + grain;
        } else {
            const int box = (x / 480 + y / 360) % 4;
            r = g = b = 255;
            if (box == 1) {
                r = 230;
                g = 234;
                b = 240;
            } else if (box == 2) {
                r = 40;
                g = 44;
                b = 52;
            }
            // Lines of text: glyph-sized marks in rows of 18 pixels.
            const int line = y % 18, column = x % 9;
            const quint32 h = quint32(x / 9) * 2654435761u ^ quint32(y / 18) * 40503u;
            if (box != 2 && line >= 4 && line < 14 && column < 7 && (h >> 7) % 5 != 0 && ((h >> (line + column)) & 1))
                r = g = b = 20 + int(h % 40);
            if (y % 360 == 0 || x % 480 == 0)
                r = g = b = 128;
        }
        row[3 * x] = png_byte(std::clamp(r, 0, 255));
        row[3 * x + 1] = png_byte(std::clamp(g, 0, 255));
        row[3 * x + 2] = png_byte(std::clamp(b, 0, 255));
    }
}

// Written by libpng with its default settings (zlib level 6, adaptive
// filters), as most programs write what they put on the clipboard; kept in
// /tmp, since the big ones take a while.
QString benchPng(Kind kind, int side)
{
    const QString path = QStringLiteral("/tmp/kolvatra-bench-%1-%2.png").arg(QLatin1String(nameOf(kind))).arg(side);
    if (QFile::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".part");
    FILE *file = std::fopen(partial.toLocal8Bit().constData(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!file || !png || !info || setjmp(png_jmpbuf(png)))
        qFatal("cannot write %s", qPrintable(partial));
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(side), png_uint_32(side), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(size_t(side) * 3 + 4);
    QRandomGenerator random(7);
    for (int y = 0; y < side; ++y) {
        fillRow(kind, side, y, row.data(), random);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    QFile::rename(partial, path);
    return path;
}

qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Peak resident memory from now on starts at the present one.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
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
    // Arguments: sides, and kinds (noise, photo, screen) to restrict to.
    QList<int> sides;
    QList<Kind> kinds;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "noise" || arg == "photo" || arg == "screen")
            kinds.append(arg == "noise" ? Kind::Noise : arg == "photo" ? Kind::Photo : Kind::Screenshot);
        else
            sides.append(arg.toInt());
    }
    if (sides.isEmpty())
        sides = {2000, 6000};
    if (kinds.isEmpty())
        kinds = {Kind::Noise, Kind::Photo, Kind::Screenshot};

    std::printf("%-6s %6s %8s %10s %9s %10s %9s %7s %10s %6s\n", "kind", "side", "png MB", "transfer", "decode",
                "our read", "paste", "ratio", "peak MB", "peak");
    X11::SelectionReader reader;
    for (int side : sides) {
        for (Kind kind : kinds) {
            const QString path = benchPng(kind, side);
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            QByteArray bytes = file.readAll();
            const double pngMb = bytes.size() / 1e6;

            QProcess owner;
            owner.setStandardInputFile(path);
            owner.start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i"});
            for (QDeadlineTimer deadline(30000); !offered() && !deadline.hasExpired();) {
            }

            const int runs = side >= 16000 ? 1 : 2;
            const double transfer = bestOf(runs, otherProgramReads);
            const double decode = bestOf(runs, [&] { return plainDecode(bytes); });
            // The bytes alone, through the paste's own reader.
            const double ownRead = bestOf(runs, [&] {
                const auto rank = [](const QStringList &offered) {
                    return offered.contains(QStringLiteral("image/png")) ? QStringList{QStringLiteral("image/png")}
                                                                         : QStringList();
                };
                const auto accept = [&](const QString &, const QByteArray &read) { return read == bytes; };
                return reader.read(rank, {}, {}, accept, {4000, 1000, 30000, 4000}, qint64(4) << 30) ==
                       X11::SelectionReader::Outcome::Accepted;
            });
            bytes.clear();
            bytes.squeeze();
            qint64 peakKb = 0;
            const double paste = bestOf(runs, [&] {
                const qint64 before = statusKb("VmRSS:");
                resetPeak();
                {
                    TBitmap bitmap;
                    try {
                        bitmap.Assign(Clipboard());
                    } catch (const Exception &e) {
                        std::printf("paste failed: %s\n", e.what());
                        return false;
                    }
                    if (bitmap.Empty())
                        return false;
                }
                peakKb = std::max(peakKb, statusKb("VmHWM:") - before);
                return true;
            });
            const double pictureMb = 4.0 * side * side / 1e6;
            std::printf("%-6s %6d %8.1f %8.0fms %7.0fms %8.0fms %7.0fms %7.2f %10.0f %5.2fx\n", nameOf(kind), side,
                        pngMb, transfer, decode, ownRead, paste, paste / (transfer + decode), peakKb * 1024 / 1e6,
                        peakKb * 1024 / 1e6 / pictureMb);
            std::fflush(stdout);
            owner.kill();
            owner.waitForFinished();
        }
    }
    return 0;
}
