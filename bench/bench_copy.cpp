// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// What a Copy costs the program that reads it, printed as figures: the
// encoders in memory (ours, and Qt's writer at the settings a Copy used
// before), then, on an X server, another program reading image/png and
// image/bmp right after a Copy, each as a ratio to the BMP read of the same
// picture in the same run. Run under tests/x11-session.sh --no-wm, or on
// Wayland in a session with wl-paste and wtype (such as the developers'
// headless sway); without a display only the in-memory part runs.
//
// With --answer it prints instead how long the window went unanswered
// (the longest gap between two turns of its event loop, Copy itself
// included) while another program made its first read of a fresh Copy, in
// each format, beside the read's times and what the encoding alone takes
// in memory (what the window would lose if its own thread encoded).
//
// Usage: bench_copy [--runs N] [SIDE...]   (default 3 runs; 2000 6000 16000)
//        bench_copy --answer [--runs N] [SIDE...]   (default 8000 16000)

#include "controls/bitmap.h"
#include "codecs/writers/bmpwriter.h"
#include "clipboard/clipboard.h"
#include "codecs/writers/pngwriter.h"
#include "x11/selectionowner.h"

#include <QBuffer>
#include <QMimeData>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QKeyEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Random pixels with random alpha: nothing to compress.
QImage noise(int side)
{
    // Each pixel is one 32-bit word, so a row takes `side` random words. The fixed seed repeats
    // the same picture in each run.
    QImage image(side, side, QImage::Format_ARGB32);
    QRandomGenerator random(2);
    for (int y = 0; y < side; ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), side);
    return image;
}

// Smooth colour fields with a little sensor noise.
QImage photoLike(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    // The smooth part is a sum of one term per column and one per row, so the sines can be worked
    // out ahead: at side 2000 that is 12000 values instead of 12 million.
    std::vector<int> across(size_t(side) * 3), down(size_t(side) * 3);
    for (int i = 0; i < side; ++i) {
        for (int c = 0; c < 3; ++c) {
            across[size_t(3 * i + c)] = int(60 * std::sin(i * (0.002 + 0.001 * c) + c));
            down[size_t(3 * i + c)] = int(60 * std::cos(i * (0.003 - 0.0007 * c) + 2 * c));
        }
    }
    // The state of a xorshift generator must not start at zero, since it would stay there. A
    // constant start makes the picture repeatable.
    quint32 state = 12345;
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            int v[3];
            // The shift gives each channel its own noise of -4 to 4. With two waves of up to 60
            // around 128 the sum stays between 4 and 252, so the clamp only guards against larger
            // amplitudes.
            for (int c = 0; c < 3; ++c)
                v[c] = qBound(0, 128 + across[size_t(3 * x + c)] + down[size_t(3 * y + c)] + int((state >> (8 * c)) % 9) - 4,
                              255);
            line[x] = qRgb(v[0], v[1], v[2]);
        }
    }
    return image;
}

// Flat panels, frames and labels, as in a screenshot of a desktop program.
QImage screenshotLike(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 240));
    QPainter painter(&image);
    QRandomGenerator random(3);
    // The number of panels follows the area while their size stays the same: side 2000 gets 100 of
    // them, 4000 gets 400 and 16000 gets 6400. Larger pictures are therefore just as densely
    // filled.
    const int count = int(400.0 * side / 4000 * side / 4000);
    for (int i = 0; i < count; ++i) {
        const QRect r(int(random.bounded(side)), int(random.bounded(side)), 20 + int(random.bounded(400)),
                      10 + int(random.bounded(200)));
        painter.fillRect(r, QColor::fromRgb(random.generate() | 0xff000000u));
        painter.setPen(Qt::black);
        painter.drawRect(r);
        painter.drawText(r.adjusted(4, 4, 0, 0), QStringLiteral("Label %1").arg(i));
    }
    return image;
}

// Runs of each measurement; the machine may be busy with other work, so
// each figure is the quickest of them.
int g_runs = 3;

// Takes elapsed time, so time spent waiting for another process is part of the figure.
double seconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

// The quickest of g_runs runs.
double quickest(const std::function<void()> &work)
{
    // Starts above any time a run could take, so the first run replaces it.
    double best = 1e9;
    for (int run = 0; run < g_runs; ++run)
        best = std::min(best, seconds(work));
    return best;
}

// Encodes with Qt's own writer into memory, as a yardstick for writePng; a higher quality means
// less compression.
QByteArray qtPng(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// Peak resident memory since the last reset, in MB.
double peakMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The kernel gives the figure in kB, so a line with 204800 kB comes back as 200. The result is
    // -1 where the file or the line is not there.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

void resetPeak()
{
    // Writing 5 to this file sets the peak back to the memory resident now, so that the next
    // peakMb() covers just what follows.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// One measured read: seconds to the first byte, seconds to the last, and the number of bytes. The
// times mean something only when `ok` is set.
struct Read
{
    bool ok = false;
    double first = 0;
    double whole = 0;
    qint64 bytes = 0;
};


// Gathers the reads of one kind over several runs and keeps the best times.
struct Quickest
{
    Read best;
    bool failed = false;

    void add(const Read &r)
    {
        if (!r.ok) {
            // A single failed read spoils the whole set, even when other runs gave times: ok()
            // then stays false.
            failed = true;
        } else if (!best.ok) {
            best = r;
        } else {
            // The two times are minimised separately and may come from different runs. The byte
            // count stays that of the first good read.
            best.first = std::min(best.first, r.first);
            best.whole = std::min(best.whole, r.whole);
        }
    }
    bool ok() const { return best.ok && !failed; }
};

// Keeps this process answering the clipboard while the other program runs.
QProcess *runOther(const QString &program, const QStringList &args)
{
    auto *process = new QProcess;
    QEventLoop loop;
    QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process->start(program, args);
    // If the start fails at once, quit() comes before the loop runs and would be lost, so the loop
    // is entered only while there is a process to wait for.
    if (process->state() != QProcess::NotRunning)
        loop.exec();
    process->waitForFinished();
    // Ownership passes to the caller; the callers here put it in a unique_ptr.
    return process;
}

// Puts the picture on the clipboard through the program's own Copy path, replacing whatever an
// earlier read left there.
void copy(const QImage &image)
{
    TBitmap bitmap;
    bitmap.SetImage(image);
    Clipboard()->Assign(&bitmap);
}

// A fresh Copy each time, so every read includes the encoding.
// Bytes made already: what the clipboard's owner alone costs to hand them over.
class Ready : public QMimeData
{
public:
    Ready(QString type, QByteArray bytes) : m_type(std::move(type)), m_bytes(std::move(bytes)) {}
    QStringList formats() const override { return {m_type}; }
    bool hasFormat(const QString &type) const override { return type == m_type; }

protected:
    // QMimeData::data() gets its bytes through this method; an invalid variant for another type
    // makes it return nothing.
    QVariant retrieveData(const QString &type, QMetaType) const override
    {
        return type == m_type ? QVariant(m_bytes) : QVariant();
    }

private:
    QString m_type;
    QByteArray m_bytes;
};

// With `ready` empty the picture is copied afresh, so the read includes its encoding. Otherwise
// those bytes are offered as they are, and what remains is the cost of handing them over. A `file`
// is passed on to the reader as its second argument.
Read readWithXcb(const QImage &image, const QString &type, const QString &file = QString(),
                 const QByteArray &ready = QByteArray())
{
    // Whichever branch offers a Ready object also gives it away: the owner takes the unique_ptr,
    // and QClipboard takes ownership of the plain pointer.
    if (ready.isEmpty())
        copy(image);
    else if (X11::SelectionOwner *owner = X11::SelectionOwner::instance())
        owner->setSelection(std::make_unique<Ready>(type, ready));
    else
        QGuiApplication::clipboard()->setMimeData(new Ready(type, ready));
    QStringList args{type};
    if (!file.isEmpty())
        args << file;
    std::unique_ptr<QProcess> p(runOther(QStringLiteral(KOLVATRA_XREAD), args));
    // The reader is expected to print three fields: seconds to the first byte, seconds for the
    // whole, and the byte count. Anything else counts as a failed read.
    const QList<QByteArray> f = p->readAllStandardOutput().trimmed().split(' ');
    Read r;
    if (p->exitCode() != 0 || f.size() != 3)
        return r;
    r = {true, f[0].toDouble(), f[1].toDouble(), f[2].toLongLong()};
    return r;
}

// xclip reports no times itself, so this clock also covers starting and ending the process, and
// `first` stays 0. Its figures are therefore best compared with each other.
Read readWithXclip(const QImage &image, const QString &type)
{
    copy(image);
    Read r;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QProcess> p(
        runOther(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", type}));
    r.whole = timer.nsecsElapsed() / 1e9;
    r.bytes = p->readAllStandardOutput().size();
    // Empty output counts as a failure even when the exit code is 0.
    r.ok = p->exitCode() == 0 && r.bytes > 0;
    return r;
}

struct Picture
{
    const char *name;
    // A function rather than a finished image, so that a picture exists just while it is being
    // measured: at side 16000 with 4 bytes a pixel, one takes 1024 MB.
    std::function<QImage(int)> make;
};

const char *packingName(PngPacking packing)
{
    // There is no default label, so a compiler that checks enum switches can point out a packing
    // added later.
    switch (packing) {
    case PngPacking::Stored:
        return "stored";
    case PngPacking::Huffman:
        return "huffman";
    case PngPacking::Deflate:
        return "deflate";
    case PngPacking::Auto:
        break;
    }
    return "auto";
}

void inMemory(const QImage &image, const char *name)
{
    QByteArray png, bmp;
    // The peak is reset first, so `before` is what is resident now, with the source picture in it.
    // The difference after one encoding is the memory that encoding needed on top, and it is taken
    // ahead of the timed runs.
    resetPeak();
    const double before = peakMb();
    png = writePng(image);
    const double peak = peakMb() - before;
    png.clear();
    const double tPng = quickest([&] {
        // Dropping the previous result first keeps two large arrays from being held at the same
        // time.
        png.clear();
        png = writePng(image);
    });
    const double tBmp = quickest([&] {
        bmp.clear();
        bmp = writeBmp(image);
    });
    const QByteArray bmpBytes = bmp;
    bmp.clear();
    std::printf("%-11s %6d  png %7.3f s %8.1f MB, peak +%5.0f MB | bmp %7.3f s %8.1f MB |", name, image.width(), tPng,
                png.size() / 1e6, peak, tBmp, bmpBytes.size() / 1e6);
    // Every packing, and which one Auto took.
    for (PngPacking packing : {PngPacking::Stored, PngPacking::Huffman, PngPacking::Deflate}) {
        QByteArray forced;
        const double t = quickest([&] {
            forced.clear();
            forced = writePng(image, {packing, 0});
        });
        // The packing that was chosen is recognised by its output: a forced result that equals the
        // default one byte for byte gets the star. `png` must therefore still hold the default
        // encoding here.
        std::printf(" %s%s %6.3f s %7.1f MB", forced == png ? "*" : "", packingName(packing), t, forced.size() / 1e6);
    }
    // Qt's writer at the settings a Copy used before: zlib level 0 and 1.
    if (image.width() <= 6000) {
        QByteArray qt0, qt1;
        const double t0 = seconds([&] { qt0 = qtPng(image, 100); });
        const double t1 = seconds([&] { qt1 = qtPng(image, 80); });
        std::printf(" | Qt zlib0 %6.2f s %7.1f MB, zlib1 %6.2f s %7.1f MB", t0, qt0.size() / 1e6, t1,
                    qt1.size() / 1e6);
    }
    std::printf("\n");
}

void overX11(const QImage &image, const char *name, const QTemporaryDir &dir)
{
    // Encoded once, outside the timings, for the reads that measure the handing over alone.
    const QByteArray made = writePng(image);
    Quickest qPng, qBmp, qxPng, qxBmp, qReady;
    // The five kinds of read take turns within each run, so a spell of other load on the machine
    // is spread over them instead of falling on one kind.
    for (int run = 0; run < g_runs; ++run) {
        qReady.add(readWithXcb(image, QStringLiteral("image/png"), QString(), made));
        qPng.add(readWithXcb(image, QStringLiteral("image/png")));
        qBmp.add(readWithXcb(image, QStringLiteral("image/bmp")));
        qxPng.add(readWithXclip(image, QStringLiteral("image/png")));
        qxBmp.add(readWithXclip(image, QStringLiteral("image/bmp")));
    }
    // The figures below divide by BMP times and by the PNG's size, so they are printed only when
    // each kind of read succeeded in each run.
    if (!qPng.ok() || !qBmp.ok() || !qxPng.ok() || !qxBmp.ok() || !qReady.ok()) {
        std::printf("%-11s %6d  a read failed (png %d bmp %d xclip png %d xclip bmp %d)\n", name, image.width(),
                    qPng.ok(), qBmp.ok(), qxPng.ok(), qxBmp.ok());
        return;
    }
    const Read &png = qPng.best, &bmp = qBmp.best, &xPng = qxPng.best, &xBmp = qxBmp.best, &ready = qReady.best;
    // The ratios of the direct reads use the whole BMP read as their base, the first byte
    // included: a PNG first byte after 0.2 s beside a BMP read of 0.5 s prints 0.40.
    std::printf("%-11s %6d  %8.3f %8.3f %8.3f %8.3f | %7.3f %7.3f | %7.3f %7.3f | %6.2f %6.2f %6.2f | %7.1f\n", name,
                image.width(), png.first, png.whole, bmp.first, bmp.whole, ready.first, ready.whole, xPng.whole,
                xBmp.whole, png.first / bmp.whole, png.whole / bmp.whole, xPng.whole / xBmp.whole,
                double(bmp.bytes) / double(png.bytes));

    // What arrived is the picture itself (checked where decoding is quick).
    if (image.width() <= 2000) {
        const QString file = dir.filePath(QStringLiteral("read.png"));
        // This extra read is not timed; it has the reader leave what arrived in a file.
        readWithXcb(image, QStringLiteral("image/png"), file);
        QImage back(file, "png");
        // The decoder may pick another pixel format than the source has, and QImage's comparison
        // takes the format into account, so the picture is converted first.
        const bool exact = back.convertToFormat(image.format()) == image;
        if (!exact)
            std::printf("            (the PNG another program read differs from the picture!)\n");
    }
}

// Wayland takes a selection only with a recent input serial: the Copy runs
// on a key press that wtype sends to this window.
class KeyWindow : public QRasterWindow
{
public:
    std::function<void()> onKey;

protected:
    void keyPressEvent(QKeyEvent *) override
    {
        if (onKey) {
            // The callback is taken out before it runs, so a second key press, or one that arrives
            // while it is running, does not copy again.
            const std::function<void()> run = std::move(onKey);
            onKey = nullptr;
            run();
        }
    }
    // A Wayland window is not shown until it has content, and without being shown it could not
    // receive the key.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::gray); }
};

// Returns whether the Copy took place. The window must already be on screen and have the keyboard
// focus, since wtype types into whatever window has it.
bool copyOnKey(KeyWindow &window, const QImage &image)
{
    bool done = false;
    window.onKey = [&] {
        copy(image);
        done = true;
    };
    // runOther turns the event loop while wtype runs, so the key may already have been handled
    // when it returns. The loop below gives a late one up to 5 s.
    std::unique_ptr<QProcess> key(runOther(QStringLiteral("wtype"), {"-k", "space"}));
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The callback refers to local variables of this function, so it must not outlive the call
    // when no key came.
    window.onKey = nullptr;
    return done;
}

// wl-paste streams what it reads; the reader on its output times the bytes
// from the start of the pipeline.
Read readWithWlPaste(KeyWindow &window, const QImage &image, const QString &type)
{
    Read r;
    // Without a Copy the selection would still hold older data, so the read is reported as failed
    // rather than timed.
    if (!copyOnKey(window, image))
        return r;
    // With -n wl-paste adds no newline, which would otherwise count as a byte. The exit code of a
    // pipeline is that of its last command, here the reader.
    std::unique_ptr<QProcess> p(runOther(
        QStringLiteral("sh"),
        {"-c", QStringLiteral("wl-paste -n -t %1 | %2 -").arg(type, QStringLiteral(KOLVATRA_XREAD))}));
    const QList<QByteArray> f = p->readAllStandardOutput().trimmed().split(' ');
    if (p->exitCode() != 0 || f.size() != 3)
        return r;
    r = {true, f[0].toDouble(), f[1].toDouble(), f[2].toLongLong()};
    return r;
}

void overWayland(KeyWindow &window, const QImage &image, const char *name)
{
    Quickest qPng, qBmp;
    // PNG and BMP reads alternate, each after a Copy of its own, so that both meet similar
    // conditions.
    for (int run = 0; run < g_runs; ++run) {
        qPng.add(readWithWlPaste(window, image, QStringLiteral("image/png")));
        qBmp.add(readWithWlPaste(window, image, QStringLiteral("image/bmp")));
    }
    // Both kinds must have succeeded in each run, because the ratios below need times and sizes
    // from both.
    if (!qPng.ok() || !qBmp.ok()) {
        std::printf("%-11s %6d  a read failed (png %d bmp %d)\n", name, image.width(), qPng.ok(), qBmp.ok());
        return;
    }
    const Read &png = qPng.best, &bmp = qBmp.best;
    std::printf("%-11s %6d  %8.3f %8.3f %8.3f %8.3f | %6.2f %6.2f | %7.1f\n", name, image.width(), png.first, png.whole,
                bmp.first, bmp.whole, png.first / bmp.whole, png.whole / bmp.whole,
                double(bmp.bytes) / double(png.bytes));
}

// The longest the event loop went between two turns, sampled by a timer
// that asks for a turn every 2 ms.
class Unanswered
{
public:
    Unanswered()
    {
        // Coarse timers may fire some way off their interval, which would show up as gaps the
        // program did not cause.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        // The lambda holds `this`, so the object has to stay where it is; its QTimer member
        // already rules out copying. The connection ends together with that timer.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { turn(); });
    }
    void start()
    {
        // Everything is reset here, so one probe could serve several measurements.
        m_longest = 0;
        m_since.start();
        m_timer.start();
    }
    // Seconds.
    double stop()
    {
        // Counts the gap still open at the end; a stall that lasts right up to stop() would
        // otherwise be missed.
        turn();
        m_timer.stop();
        return m_longest / 1e9;
    }

private:
    void turn()
    {
        // Turns at 2, 4 and 150 ms leave gaps of 2, 2 and 146 ms, and stop() then returns about
        // 0.146. As the timer asks every 2 ms, an idle loop shows about that much too.
        m_longest = std::max(m_longest, m_since.nsecsElapsed());
        m_since.restart();
    }

    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// Keeps the worst gap but the best read times: a single long stall is what a user would notice,
// while slow reads may be due to other load.
struct Answering
{
    double longest = 0; // the worst of the runs
    Quickest read;
};

void printAnswering(const char *name, int side, const Answering &png, const Answering &bmp, double encPng,
                    double encBmp)
{
    auto column = [](const Answering &a) {
        // A failed read still fills both of its columns, so the figures after it stay aligned. The
        // longest gap is printed either way.
        if (!a.read.ok())
            return std::printf(" | %7.3f %7s %7s", a.longest, "failed", "");
        return std::printf(" | %7.3f %7.3f %7.3f", a.longest, a.read.best.first, a.read.best.whole);
    };
    std::printf("%-11s %6d", name, side);
    column(png);
    column(bmp);
    std::printf(" | %7.3f %7.3f\n", encPng, encBmp);
}

// The column widths here have to match those in printAnswering.
void answeringHeader(const char *reader)
{
    std::printf("\n== The window while %s makes its first read of a fresh Copy ==\n"
                "   unans = the longest the event loop went without a turn, Copy included (the worst of %d\n"
                "   runs; goal <= 0.1 s); 1st and all = the reader's first byte and whole read, from its\n"
                "   request (the quickest); enc = the encoding alone in memory, as long as the window\n"
                "   would stand still if its own thread encoded (the quickest)\n",
                reader, g_runs);
    std::printf("%-11s %6s | %7s %7s %7s | %7s %7s %7s | %7s %7s\n", "picture", "side", "png un", "1st", "all",
                "bmp un", "1st", "all", "enc png", "enc bmp");
}

void answeringOverX11(const QImage &image, const char *name)
{
    Answering png, bmp;
    for (int run = 0; run < g_runs; ++run) {
        // Going through pointers lets one body fill both results; the address tells which format
        // is being asked for.
        for (Answering *a : {&png, &bmp}) {
            const QString type = a == &png ? QStringLiteral("image/png") : QStringLiteral("image/bmp");
            Unanswered probe;
            // Started before the read, because the Copy happens inside it and its time on this
            // thread must count. The probe gets its turns from the event loop that runOther runs.
            probe.start();
            a->read.add(readWithXcb(image, type));
            a->longest = std::max(a->longest, probe.stop());
        }
    }
    // Done after the reads and on this thread, which gives the stall to expect if the window's
    // thread did the encoding.
    const double encPng = quickest([&] { writePng(image); });
    const double encBmp = quickest([&] { writeBmp(image); });
    printAnswering(name, image.width(), png, bmp, encPng, encBmp);
}

void answeringOverWayland(KeyWindow &window, const QImage &image, const char *name)
{
    Answering png, bmp;
    for (int run = 0; run < g_runs; ++run) {
        for (Answering *a : {&png, &bmp}) {
            const QString type = a == &png ? QStringLiteral("image/png") : QStringLiteral("image/bmp");
            Unanswered probe;
            // The probe also covers the wait for the key press. The loop keeps turning during that
            // wait, so it adds no long gap of its own.
            probe.start();
            a->read.add(readWithWlPaste(window, image, type));
            a->longest = std::max(a->longest, probe.stop());
        }
    }
    const double encPng = quickest([&] { writePng(image); });
    const double encBmp = quickest([&] { writeBmp(image); });
    printAnswering(name, image.width(), png, bmp, encPng, encBmp);
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to happen before QGuiApplication is constructed, as that is when the platform is chosen;
    // a platform the user set is respected.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QList<int> sides;
    bool answer = false;
    for (int i = 1; i < argc; ++i) {
        // --runs also consumes the argument after it and is held to at least 1, so text that is no
        // number gives one run. Other arguments are read as side lengths.
        if (QByteArray(argv[i]) == "--answer")
            answer = true;
        else if (QByteArray(argv[i]) == "--runs" && i + 1 < argc)
            g_runs = std::max(1, QByteArray(argv[++i]).toInt());
        else
            sides.append(QByteArray(argv[i]).toInt());
    }
    // Chosen after the whole command line is read, so the defaults are right wherever --answer
    // stands in it.
    if (sides.isEmpty())
        sides = answer ? QList<int>{8000, 16000} : QList<int>{2000, 6000, 16000};
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb") &&
                     !QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty();
    std::printf("platform: %s, %u threads\n", qPrintable(QGuiApplication::platformName()),
                std::thread::hardware_concurrency());

    const Picture pictures[] = {{"noise", noise}, {"photo", photoLike}, {"screenshot", screenshotLike}};
    // Holds the picture the checking read writes; the directory and its contents are removed when
    // main returns.
    QTemporaryDir dir;
    // Both tools are needed: wtype to send the key that allows the Copy, and wl-paste to read the
    // result.
    const bool wayland = QGuiApplication::platformName() == QLatin1String("wayland") &&
                         !QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty() &&
                         !QStandardPaths::findExecutable(QStringLiteral("wtype")).isEmpty();

    if (answer) {
        // Noise makes the largest PNG, a photo the slowest.
        const Picture answered[] = {pictures[0], pictures[1]};
        if (wayland) {
            KeyWindow window;
            window.resize(200, 200);
            window.show();
            QElapsedTimer timer;
            timer.start();
            // Waits until the window is on screen, as the key presses go to it. After 5 s it goes
            // on regardless, and reads without a Copy are then reported as failed.
            while (!window.isExposed() && timer.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            answeringHeader("wl-paste");
            for (int side : sides)
                for (const Picture &p : answered)
                    answeringOverWayland(window, p.make(side), p.name);
        } else if (x11) {
            answeringHeader("another program");
            for (int side : sides)
                for (const Picture &p : answered)
                    answeringOverX11(p.make(side), p.name);
        } else {
            std::printf("(no X server with xclip, nor Wayland with wl-paste and wtype: nothing to measure)\n");
        }
        return 0;
    }

    std::printf("\n== Encoding in memory (the quickest of %d runs, Qt's writer one run; png = what a Copy\n"
                "   offers, the packing it took marked *; peak = resident memory above the picture while\n"
                "   the PNG is made) ==\n",
                g_runs);
    // Each picture is a temporary that is freed once its line is printed, so two large ones are
    // not held together.
    for (int side : sides)
        for (const Picture &p : pictures)
            inMemory(p.make(side), p.name);

    if (wayland) {
        KeyWindow window;
        window.resize(200, 200);
        window.show();
        QElapsedTimer timer;
        timer.start();
        // The same wait as for --answer: the key press needs a window that is showing.
        while (!window.isExposed() && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::printf("\n== Copy, then wl-paste reads (seconds from the start of wl-paste | reader; a fresh Copy "
                    "each; the quickest of %d runs) ==\n", g_runs);
        std::printf("%-11s %6s  %8s %8s %8s %8s | %6s %6s | %7s\n", "picture", "side", "png 1st", "png all",
                    "bmp 1st", "bmp all", "1st/b", "all/b", "bmp/png");
        for (int side : sides)
            for (const Picture &p : pictures)
                overWayland(window, p.make(side), p.name);
        return 0;
    }
    // Reached only when the Wayland part did not run. The in-memory figures are already printed,
    // so ending here is still a success.
    if (!x11) {
        std::printf("\n(no X server with xclip, nor Wayland with wl-paste and wtype: reads by another program "
                    "skipped)\n");
        return 0;
    }
    std::printf("\n== Copy, then another program reads (seconds from its request; a fresh Copy each;\n"
                "   the quickest of %d runs) ==\n",
                g_runs);
    std::printf("goals: png first byte <= 0.15 s at 6000 (< 1 s at 16000); noise png whole <= 0.9 x bmp;\n"
                "       screenshot 6000: bmp/png size >= 20 and png whole <= 0.3 x bmp\n");
    std::printf("(\"made\": the same PNG offered ready-made, what the owner alone costs to hand it over;\n"
                " xclip -o writes nothing before the end, so it gives whole reads only)\n");
    std::printf("%-11s %6s  %8s %8s %8s %8s | %7s %7s | %7s %7s | %6s %6s %6s | %7s\n", "picture", "side",
                "png 1st", "png all", "bmp 1st", "bmp all", "made 1st", "made all", "xclip p", "xclip b", "1st/b",
                "all/b", "xclip", "bmp/png");
    // The reads are grouped by side, so the three pictures of one size stand together in the
    // table.
    for (int side : sides)
        for (const Picture &p : pictures)
            overX11(p.make(side), p.name, dir);
    QGuiApplication::clipboard()->clear();
    return 0;
}
