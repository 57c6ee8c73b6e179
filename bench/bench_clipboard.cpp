// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// What the clipboard exchange costs, printed as figures: Qt's image writer
// at several PNG settings, a Copy and its encodings through the layer as
// shipped (first request and cached), and, on an X server with xclip, whole
// round trips with another program. Run under tests/x11-session.sh for the
// last part; without a display it uses the offscreen platform.

#include "clipboard/clipboard.h"
#include "base/exceptions.h"
#include "controls/bitmap.h"
#include "x11/selectionowner.h"

#include <QBuffer>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>
#include <functional>

#include <signal.h>

namespace {

// Smooth colour fields with a little sensor noise: compresses like a photo.
QImage photoLike(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same picture in each run of the program, so figures from different
    // runs can be compared.
    QRandomGenerator random(1);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // bounded(9) yields 0 to 8, so the noise runs from -4 to 4. One value serves the three
            // channels of a pixel, which varies its brightness rather than its hue.
            const int n = int(random.bounded(9)) - 4;
            const int r = 128 + int(100 * std::sin(x * 0.004 + y * 0.002)) + n;
            const int g = 128 + int(90 * std::sin(x * 0.003 - y * 0.005 + 1)) + n;
            const int b = 128 + int(80 * std::cos((x + y) * 0.0025)) + n;
            // With these amplitudes red stays within 24 and 232, and the other two within a
            // narrower range, so the clamp matters once an amplitude is raised.
            line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    return image;
}

// Random pixels with random alpha: the worst case for every encoder.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    QRandomGenerator random(2);
    // Each ARGB32 pixel is one 32-bit word, so filling `width` words covers a row exactly, alpha
    // included.
    for (int y = 0; y < height; ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), width);
    return image;
}

// Flat panels and thin lines, as in a screenshot of a desktop program.
QImage screenshotLike(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 240));
    QPainter painter(&image);
    QRandomGenerator random(3);
    for (int i = 0; i < 400; ++i) {
        // Panels are 20 to 419 pixels wide and 10 to 209 high. One that starts near the right or
        // bottom edge runs past it and is clipped by the painter.
        const QRect r(int(random.bounded(width)), int(random.bounded(height)), 20 + int(random.bounded(400)),
                      10 + int(random.bounded(200)));
        painter.fillRect(r, QColor::fromRgb(random.generate() | 0xff000000u));
        painter.setPen(Qt::black);
        painter.drawRect(r);
        painter.drawText(r.adjusted(4, 4, 0, 0), QStringLiteral("Label %1").arg(i));
    }
    return image;
}

// Measures elapsed time and not processor time, so waiting for another process counts too.
double seconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

// Encodes into memory, so no disk time enters the figures. The default quality of -1 leaves the
// choice to the writer.
QByteArray encode(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// An exit code of -1 stands for a program that did not end normally.
struct Output
{
    int exitCode = -1;
    QByteArray out;
};

// Keeps this process answering the clipboard while the other program runs.
Output run(const QString &program, const QStringList &args, int timeoutMs = 60000)
{
    QProcess process;
    // The time limit is left to the `timeout` tool, so the loop below needs no deadline. It takes
    // whole seconds, 60000 ms becoming 60; callers must pass at least 1000, since 0 means no limit
    // to it.
    process.start(QStringLiteral("timeout"), QStringList{QString::number(timeoutMs / 1000), program} + args);
    while (process.state() != QProcess::NotRunning) {
        // The child may be asking for a selection that this very process owns. Blocking until it
        // finished would hold back the answer it waits for, so short waits alternate with event
        // processing.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(5);
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

// The target is a format name, or TARGETS to get the list of formats on offer.
Output xclipOut(const QString &target)
{
    return run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", target});
}

// xclip holding the clipboard with one type, up once the server says so.
bool startOwner(QProcess &owner, const QString &type, const QByteArray &data)
{
    // With -quiet xclip stays in the foreground, so the QProcess is the owner itself and its
    // process id can be used to stop or kill it.
    owner.start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-t", type, "-i"});
    if (!owner.waitForStarted())
        return false;
    owner.write(data);
    // xclip reads its input to the end before it takes the selection, so the channel must be
    // closed for the ownership to begin.
    owner.closeWriteChannel();
    // The waiting is done in the condition; the loop ends when everything is written or a wait of
    // 10 s brings no progress.
    while (owner.bytesToWrite() > 0 && owner.waitForBytesWritten(10000)) {
    }
    // Asks with a fresh xclip each time until the type shows up among the targets, for about 20 s
    // at most.
    for (QDeadlineTimer deadline(20000); !deadline.hasExpired();) {
        if (xclipOut(QStringLiteral("TARGETS")).out.contains(type.toLatin1())) {
            // Let Qt see the change of owner before anyone reads.
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return true;
        }
    }
    // The process may still be running at this point, so callers go on to endOwner after a failure
    // too.
    return false;
}

void endOwner(QProcess &owner)
{
    // SIGKILL also ends a process that SIGSTOP has halted, whereas SIGTERM would stay pending
    // until it was continued. The wait afterwards reaps it.
    if (owner.state() != QProcess::NotRunning) {
        ::kill(pid_t(owner.processId()), SIGKILL);
        owner.waitForFinished();
    }
}

struct Picture
{
    const char *name;
    QImage image;
};

void encoderSettings(const QList<Picture> &pictures)
{
    std::printf("\n== Encoding one picture in memory (QImageWriter, one run each) ==\n");
    std::printf("%-22s %-26s %9s %9s %8s\n", "picture", "format", "seconds", "MB", "vs BMP");
    for (const Picture &p : pictures) {
        QByteArray bmp;
        // BMP is timed first because the PNG rows below are given as multiples of its time.
        const double bmpTime = seconds([&] { bmp = encode(p.image, "bmp"); });
        const struct
        {
            const char *label;
            // Quality runs against the zlib level: the higher the quality, the less compression
            // and the larger the file.
            int quality;
        } settings[] = {
            {"png default (zlib 6)", -1},
            {"png quality 50 (zlib 4)", 50},
            {"png quality 80 (zlib 1)", 80},
            {"png quality 100 (zlib 0)", 100},
        };
        for (const auto &s : settings) {
            QByteArray bytes;
            const double t = seconds([&] { bytes = encode(p.image, "png", s.quality); });
            std::printf("%-22s %-26s %9.3f %9.1f %7.1fx\n", p.name, s.label, t, bytes.size() / 1e6, t / bmpTime);
        }
        std::printf("%-22s %-26s %9.3f %9.1f %7.1fx\n", p.name, "bmp", bmpTime, bmp.size() / 1e6, 1.0);
    }
    std::printf("(Qt's writer; a Copy offers the program's own PNG and BMP writers, timed by bench_copy)\n");
}

void asShipped(const QList<Picture> &pictures)
{
    std::printf("\n== Through the clipboard layer: Copy, then another program's requests ==\n");
    std::printf("%-22s %10s %12s %12s %8s %12s %10s\n", "picture", "Copy s", "png first s", "png again s", "png MB",
                "bmp first s", "paste s");
    for (const Picture &p : pictures) {
        TBitmap bitmap;
        bitmap.SetImage(p.image);
        // Times the Copy alone; what the requests for each format cost is measured separately
        // below.
        const double copy = seconds([&] { Clipboard()->Assign(&bitmap); });
        // On X11 the offer is served by our own owner, which Qt's clipboard
        // would ask through the server from this very thread.
        X11::SelectionOwner *owner = X11::SelectionOwner::instance();
        const QMimeData *data = owner ? owner->selection() : QGuiApplication::clipboard()->mimeData();
        if (!data) {
            std::printf("%-22s the clipboard holds nothing after Copy\n", p.name);
            continue;
        }
        QByteArray png;
        // The order of these requests matters: the first one has to come before its repeat, so
        // that the second shows what asking again for the same format costs.
        const double pngFirst = seconds([&] { png = data->data(QStringLiteral("image/png")); });
        const double pngAgain = seconds([&] { data->data(QStringLiteral("image/png")); });
        const double bmpFirst = seconds([&] { data->data(QStringLiteral("image/bmp")); });
        QImage pasted;
        const double paste = seconds([&] { pasted = Clipboard()->ReadBitmap(); });
        // The comparison with the source picture stands outside the timed work, so it does not
        // lengthen the paste figure.
        std::printf("%-22s %10.4f %12.3f %12.6f %8.1f %12.3f %10.6f%s\n", p.name, copy, pngFirst, pngAgain,
                    png.size() / 1e6, bmpFirst, paste,
                    pasted == p.image ? "" : "  (paste differs!)");
    }
}

void roundTrips(const QList<Picture> &pictures)
{
    // xclip speaks to an X server, so having it installed is not enough; Qt must be running on xcb
    // as well.
    if (QGuiApplication::platformName() != QLatin1String("xcb") ||
        QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) {
        std::printf("\n(no X server with xclip: round trips with another program skipped)\n");
        return;
    }

    std::printf("\n== Paste of another program's PNG (xclip owner) ==\n");
    std::printf("%-22s %9s %12s %10s %10s %10s\n", "picture", "PNG MB", "xclip -o s", "decode s", "paste s",
                "paste/xclip");
    for (const Picture &p : pictures) {
        // Quality 100 leaves the pixels uncompressed, which makes the transfer large: 4000 x 3000
        // noise pixels of 4 bytes are 48 MB.
        const QByteArray png = encode(p.image, "png", 100);
        QProcess owner;
        if (!startOwner(owner, QStringLiteral("image/png"), png)) {
            std::printf("%-22s xclip did not take the clipboard\n", p.name);
            endOwner(owner);
            continue;
        }
        // A paste has to fetch the bytes and decode them. Timing both steps on their own gives
        // something to hold the paste figure against.
        const double transfer = seconds([&] { xclipOut(QStringLiteral("image/png")); });
        const double decode = seconds([&] { QImage::fromData(png, "png"); });
        QImage pasted;
        QString error;
        const double paste = seconds([&] {
            // Caught inside the timed work, so a paste that fails still gets a time and its
            // message, and the remaining pictures are measured.
            try {
                pasted = Clipboard()->ReadBitmap();
            } catch (const Exception &e) {
                error = e.Message();
            }
        });
        std::printf("%-22s %9.1f %12.3f %10.3f %10.3f %10.2f%s%s\n", p.name, png.size() / 1e6, transfer, decode, paste,
                    paste / transfer, pasted == p.image ? "" : "  (paste differs!) ", qPrintable(error));
        // The owner is ended before the next picture starts another xclip under the same
        // selection.
        endOwner(owner);
    }

    std::printf("\n== Copy, then xclip -o reading it ==\n");
    std::printf("%-22s %12s %12s %12s\n", "picture", "png first s", "png again s", "bmp first s");
    for (const Picture &p : pictures) {
        TBitmap bitmap;
        bitmap.SetImage(p.image);
        Clipboard()->Assign(&bitmap);
        Output first;
        // Both PNG reads use the same Copy, so the gap between their times is what the first
        // request had to do in addition. Each includes starting an xclip process.
        const double pngFirst = seconds([&] { first = xclipOut(QStringLiteral("image/png")); });
        const double pngAgain = seconds([&] { xclipOut(QStringLiteral("image/png")); });
        const double bmpFirst = seconds([&] { xclipOut(QStringLiteral("image/bmp")); });
        const bool exact = QImage::fromData(first.out, "png") == p.image;
        std::printf("%-22s %12.3f %12.3f %12.3f%s\n", p.name, pngFirst, pngAgain, bmpFirst,
                    exact ? "" : "  (other program's picture differs!)");
    }

    std::printf("\n== Paste while the owner is stopped (kill -STOP) ==\n");
    QProcess owner;
    // A small corner is enough, since no picture is expected to arrive. The owner must hold the
    // selection before it is stopped: the server then still names it as owner while it answers
    // nothing.
    if (startOwner(owner, QStringLiteral("image/png"), encode(pictures.first().image.copy(0, 0, 64, 64), "png"))) {
        ::kill(pid_t(owner.processId()), SIGSTOP);
        QString error;
        const double t = seconds([&] {
            try {
                Clipboard()->ReadBitmap();
            } catch (const Exception &e) {
                error = e.Message();
            }
        });
        // An empty message means that ReadBitmap returned without throwing.
        std::printf("answer after %.2f s: %s\n", t, qPrintable(error.isEmpty() ? QStringLiteral("(a picture)") : error));
    }
    endOwner(owner);
    QGuiApplication::clipboard()->clear();
}

} // namespace

int main(int argc, char *argv[])
{
    // The platform is chosen when QGuiApplication is constructed, so the variable has to be set
    // before that. A value the user set is left alone.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));

    // The pictures are made once and shared by the three parts. The list must not be empty,
    // because roundTrips takes its first entry.
    const QList<Picture> pictures{
        {"photo 4000x3000", photoLike(4000, 3000)},
        {"noise 4000x3000", noise(4000, 3000)},
        {"screenshot 4000x3000", screenshotLike(4000, 3000)},
    };
    encoderSettings(pictures);
    asShipped(pictures);
    roundTrips(pictures);
    return 0;
}
