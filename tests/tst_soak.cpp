// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// A long random run against the real program: another program puts good and
// bad pictures on the clipboard, the keyboard pastes, swaps and copies, and a
// model of the two slots, the main view, the swap caption and the focus says
// what the screen must show after every step. The program runs as a process
// of its own on a private X server; it is driven with xdotool and xclip and
// watched only through the screen, its error boxes and its resident size.
//
// KOLVATRA_SOAK_COMMANDS sets the number of steps, KOLVATRA_SOAK_SEED the
// random seed (printed at the start, so that a failing run can be replayed).
#include "desktop.h"
#include "otherprogram.h"
#include "testpictures.h"
#include "controls/metrics.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Planted faults were caught, over 8 to 16 seeds each, within: 53 steps (a
// Swap that forgot its caption with a picture in B), 37 (a failed paste that
// emptied its slot), 18 (a failed paste that moved the main view), 689 (a
// Copy of slot A in place of the main view; half within 110). This is the
// test command's run; scripts/soak.sh runs the long ones.
constexpr int kDefaultCommands = 1200;
// Long enough for a sanitized build on a busy machine; a step that is right
// takes a few milliseconds.
constexpr int kDeadlineMs = 20000;
const QRgb kWindowGrey = qRgb(50, 50, 50);

// The declared layout at 96 dpi: the right-hand column's width, and in it the
// thumbnail views and the four buttons in tab order.
constexpr int kColumnWidth = 122;
const QRect kThumbA(8 + 1, 16 + 1, 105, 106);
const QRect kThumbB(7 + 1, 176 + 1, 105, 106);
const std::array<QRect, 4> kButtons{QRect(24, 128, 75, 25), QRect(24, 288, 75, 25), QRect(24, 352, 75, 25),
                                    QRect(24, 384, 75, 25)};
enum Button { PasteA, PasteB, Swap, Copy };

using Desktop::activeWindow;
using Desktop::keys;
using Desktop::windows;
using Desktop::xdotool;

bool waitFor(const std::function<bool()> &done, int timeoutMs = kDeadlineMs)
{
    return QTest::qWaitFor(done, timeoutMs);
}

using Desktop::grab;

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The length of a PNG's first part that holds half of its compressed
// pixels. Any cut up to there leaves rows missing; a cut later on might
// still hold every pixel, and a decoder would be right to accept it.
qsizetype halfOfPixelData(const QByteArray &png)
{
    auto bigEndian = [&](qsizetype at) {
        return qsizetype(uchar(png[at])) << 24 | qsizetype(uchar(png[at + 1])) << 16
             | qsizetype(uchar(png[at + 2])) << 8 | qsizetype(uchar(png[at + 3]));
    };
    qsizetype total = 0;
    for (qsizetype at = 8; at + 8 <= png.size(); at += 12 + bigEndian(at))
        if (png.mid(at + 4, 4) == "IDAT")
            total += bigEndian(at);
    qsizetype seen = 0;
    for (qsizetype at = 8; at + 8 <= png.size(); at += 12 + bigEndian(at)) {
        if (png.mid(at + 4, 4) != "IDAT")
            continue;
        const qsizetype length = bigEndian(at);
        if (seen + length >= total / 2)
            return at + 8 + (total / 2 - seen);
        seen += length;
    }
    return 1;
}

// What the program holds and shows, by the commands' state table. Pictures
// are indices into the soak's set; -1 is an empty picture.
struct Model
{
    int slotA = -1;
    int slotB = -1;
    int main = -1;
    bool swapA = true; // the caption reads "&Swap A"
    int focus = PasteA;
    int clipboard = -1; // the picture a paste would get; -1: none

    bool operator==(const Model &o) const
    {
        return slotA == o.slotA && slotB == o.slotB && main == o.main && swapA == o.swapA && focus == o.focus;
    }
    bool operator!=(const Model &o) const { return !(*this == o); }

    // Returns whether the paste succeeds.
    bool paste(bool intoA)
    {
        if (clipboard < 0)
            return false;
        (intoA ? slotA : slotB) = clipboard;
        main = clipboard;
        swapA = intoA;
        return true;
    }
    void swap()
    {
        main = swapA ? slotB : slotA;
        swapA = !swapA;
    }
    void copy() { clipboard = main; }
    void tab(bool forward) { focus = (focus + (forward ? 1 : 3)) % 4; }
};

enum class Offer { Png, Bmp, Text, Garbage, CutPng, CutBmp, EmptyPng, Nobody };

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void randomCommands();
    void cleanupTestCase();

private:
    QRect onScreen(const QRect &clientRect) const { return clientRect.translated(m_client.topLeft()); }
    QRect column() const { return QRect(m_client.width() - kColumnWidth, 0, kColumnWidth, m_client.height()); }
    QRect mainView() const { return QRect(0, 0, m_client.width() - kColumnWidth, m_client.height()); }
    QRect thumb(bool a) const { return (a ? kThumbA : kThumbB).translated(column().topLeft()); }
    QRect button(int b) const { return kButtons[size_t(b)].translated(column().topLeft()); }

    QImage drawnMain(int picture) const;
    QImage drawnThumb(int picture) const;
    const QImage &expectedMain(int picture) const { return m_mainLooks[picture + 1]; }
    const QImage &expectedThumb(int picture) const { return m_thumbLooks[picture + 1]; }
    QImage expectedButton(const Model &m, int b) const;
    bool shows(const Model &m, QImage *screen = nullptr) const;
    bool waitForScreen(const Model &m);
    QImage settledGrab(const QRect &rect, const QImage &differentFrom);
    bool calibrate();

    void step();
    void offer(Offer kind, int picture);
    bool copiedPictureReads(int picture);
    bool boxShows();
    QString activeBox();
    bool dismissBox(const QString &box, bool withEscape);
    bool activateWindow();
    void fail(const QString &what);
    void note(const QString &what);

    QList<QImage> m_pictures;
    QList<QByteArray> m_png, m_bmp;
    QList<qsizetype> m_pngHalfData; // where half of the compressed pixels have been read
    QRandomGenerator m_random;
    quint32 m_seed = 0;

    QProcess *m_app = nullptr;
    QString m_window;
    QRect m_client; // on the screen
    QList<QImage> m_mainLooks, m_thumbLooks; // for each picture, and first for an empty one
    std::array<std::array<QImage, 2>, 4> m_buttonLook; // [button][focused], the swap button reading "&Swap A"
    std::array<QImage, 2> m_swapBLook;                 // [focused], reading "&Swap B"

    Model m_model;
    std::unique_ptr<OtherProgram::ClipboardOwner> m_owner;
    bool m_programOwnsClipboard = false;
    QMap<QString, int> m_counts;
    QStringList m_log;
    int m_step = 0;
    QString m_failure;
};

void TestSoak::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    if (!OtherProgram::missingTools().isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs ") + OtherProgram::missingTools().join(QStringLiteral(", "))));
    if (!Desktop::missing().isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs ") + Desktop::missing().join(QStringLiteral(", "))));
    if (QStandardPaths::findExecutable(QStringLiteral("wmctrl")).isEmpty())
        QSKIP("needs wmctrl");

    // Opaque pictures of sizes that fit the thumbnails, fill them exactly,
    // need shrinking, and overflow the main view, each told apart by its
    // colours; the noise keeps the encodings from compressing to nothing.
    const QList<QSize> sizes{{40, 30}, {1, 1}, {64, 64}, {105, 106}, {200, 150}, {120, 40}, {37, 300}, {500, 600}};
    QRandomGenerator pixels(7);
    for (int i = 0; i < sizes.size(); ++i) {
        QImage image(sizes[i], QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int noise = int(pixels.bounded(24));
                image.setPixel(x, y, qRgb((i * 53 + x) & 255, (i * 97 + y + noise) & 255, (i * 31 + x * y) & 255));
            }
        m_pictures.append(image);
        m_png.append(TestPictures::encode(image, "png"));
        m_pngHalfData.append(halfOfPixelData(m_png.last()));
        m_bmp.append(TestPictures::encode(image, "bmp"));
    }

    bool ok = false;
    m_seed = qgetenv("KOLVATRA_SOAK_SEED").toUInt(&ok);
    if (!ok)
        m_seed = QRandomGenerator::system()->generate();
    m_random.seed(m_seed);
    qInfo("soak seed %u (replay with KOLVATRA_SOAK_SEED=%u)", m_seed, m_seed);

    // Out of the way of the buttons, so that none of them shows as hovered.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
    m_app = new QProcess(this);
    // libpng reports each cut picture on the way to refusing it; everything
    // else the program says, a sanitizer's report above all, is passed on.
    m_app->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    connect(m_app, &QProcess::readyReadStandardError, this, [this] {
        while (m_app->canReadLine()) {
            const QByteArray line = m_app->readLine();
            if (!line.startsWith("libpng error: "))
                std::fputs(line.constData(), stderr);
        }
    });
    m_app->setReadChannel(QProcess::StandardError);
    m_app->start(QStringLiteral(KOLVATRA_EXE), {});
    QVERIFY(waitFor([&] { return !windows(QStringLiteral("Kolvatra 1.0")).isEmpty(); }));
    m_window = windows(QStringLiteral("Kolvatra 1.0")).value(0);
    QVERIFY(activateWindow());

    m_client = Desktop::clientRect(m_window);
    QVERIFY2(m_client.isValid() && m_client.width() > kColumnWidth, "the window's client area is not on the screen");
    for (int picture = -1; picture < m_pictures.size(); ++picture) {
        m_mainLooks.append(drawnMain(picture));
        m_thumbLooks.append(drawnThumb(picture));
    }
    QVERIFY(calibrate());
}

void TestSoak::cleanupTestCase()
{
    m_owner.reset();
    if (m_app && m_app->state() != QProcess::NotRunning) {
        OtherProgram::run(QStringLiteral("wmctrl"), {QStringLiteral("-c"), QStringLiteral("Kolvatra 1.0")});
        if (!waitFor([&] { return m_app->state() == QProcess::NotRunning; })) {
            m_app->kill();
            m_app->waitForFinished();
        }
    }
    if (m_app)
        std::fputs(m_app->readAllStandardError().constData(), stderr);
}

QImage TestSoak::drawnMain(int picture) const
{
    QImage image(mainView().size(), QImage::Format_RGB32);
    image.fill(kWindowGrey);
    if (picture >= 0) {
        QPainter p(&image);
        p.drawImage(QPoint(0, 0), m_pictures[picture]);
    }
    return image;
}

QImage TestSoak::drawnThumb(int picture) const
{
    QImage image(kThumbA.size(), QImage::Format_RGB32);
    image.fill(kWindowGrey);
    if (picture >= 0) {
        const QImage &source = m_pictures[picture];
        const QSize fit = Metrics::thumbnailFit(source.width(), source.height(), image.width(), image.height());
        QPainter p(&image);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(QRect(QPoint(0, 0), fit), source);
    }
    return image;
}

QImage TestSoak::expectedButton(const Model &m, int b) const
{
    const bool focused = m.focus == b;
    if (b == Swap && !m.swapA)
        return m_swapBLook[focused];
    return m_buttonLook[size_t(b)][focused];
}

bool TestSoak::shows(const Model &m, QImage *screen) const
{
    const QImage shot = grab(m_client);
    if (screen)
        *screen = shot;
    if (shot.copy(mainView()) != expectedMain(m.main) || shot.copy(thumb(true)) != expectedThumb(m.slotA)
        || shot.copy(thumb(false)) != expectedThumb(m.slotB))
        return false;
    for (int b = PasteA; b <= Copy; ++b)
        if (shot.copy(button(b)) != expectedButton(m, b))
            return false;
    return true;
}

bool TestSoak::waitForScreen(const Model &m)
{
    if (waitFor([&] { return shows(m); }))
        return true;
    QImage shot;
    if (!shows(m, &shot)) {
        const QString dir = QDir::temp().filePath(QStringLiteral("kolvatra-soak-%1").arg(m_seed));
        QDir().mkpath(dir);
        shot.save(dir + QStringLiteral("/screen.png"));
        expectedMain(m.main).save(dir + QStringLiteral("/expected-main.png"));
        expectedThumb(m.slotA).save(dir + QStringLiteral("/expected-a.png"));
        expectedThumb(m.slotB).save(dir + QStringLiteral("/expected-b.png"));
        const bool mainOk = shot.copy(mainView()) == expectedMain(m.main);
        const bool aOk = shot.copy(thumb(true)) == expectedThumb(m.slotA);
        const bool bOk = shot.copy(thumb(false)) == expectedThumb(m.slotB);
        QStringList buttons;
        for (int b = PasteA; b <= Copy; ++b)
            buttons << (shot.copy(button(b)) == expectedButton(m, b) ? QStringLiteral("ok") : QStringLiteral("differs"));
        fail(QStringLiteral("the screen does not show slot A %1, slot B %2, main view %3, caption %4, focus %5 "
                            "(main view %6, thumbnail A %7, thumbnail B %8, buttons %9; error box up: %10; "
                            "screen saved in %11)")
                 .arg(m.slotA)
                 .arg(m.slotB)
                 .arg(m.main)
                 .arg(m.swapA ? QStringLiteral("&Swap A") : QStringLiteral("&Swap B"))
                 .arg(m.focus)
                 .arg(mainOk ? QStringLiteral("ok") : QStringLiteral("differs"),
                      aOk ? QStringLiteral("ok") : QStringLiteral("differs"),
                      bOk ? QStringLiteral("ok") : QStringLiteral("differs"), buttons.join(QLatin1Char('/')),
                      boxShows() ? QStringLiteral("yes") : QStringLiteral("no"), dir));
        return false;
    }
    return true;
}

// The screen's content of rect once it has changed from what it was and has
// stopped changing.
QImage TestSoak::settledGrab(const QRect &rect, const QImage &differentFrom)
{
    QImage last;
    QElapsedTimer still;
    const bool settled = waitFor([&] {
        const QImage now = grab(rect);
        if (now == differentFrom) {
            last = QImage();
            return false;
        }
        if (now != last) {
            last = now;
            still.start();
            return false;
        }
        return still.elapsed() >= 100;
    });
    return settled ? last : QImage();
}

// Learns how each button looks with and without the focus, and how the swap
// button looks with either caption, from states the model knows; the looks
// must all be told apart, or the screen could not show the model's state.
bool TestSoak::calibrate()
{
    const bool fresh = waitFor([&] {
        const QImage shot = grab(m_client);
        return shot.copy(mainView()) == expectedMain(-1) && shot.copy(thumb(true)) == expectedThumb(-1)
            && shot.copy(thumb(false)) == expectedThumb(-1);
    });
    if (!fresh) {
        fail(QStringLiteral("the fresh window does not show three empty views"));
        return false;
    }
    const QRect strip(button(PasteA).topLeft(), button(Copy).bottomRight());
    auto look = [&](const QImage &shot, int b) { return shot.copy(button(b).translated(-strip.topLeft())); };

    // Tab goes round the four buttons; the focus is taken after a full round,
    // since a style may draw it only once the keyboard has moved it.
    std::array<QImage, 4> byFocus;
    QImage previous = grab(onScreen(strip));
    for (int k = 1; k <= 4; ++k) {
        keys(QStringLiteral("Tab"));
        previous = byFocus[size_t(k % 4)] = settledGrab(onScreen(strip), previous);
        if (previous.isNull()) {
            fail(QStringLiteral("Tab changed nothing on the buttons"));
            return false;
        }
    }
    for (int b = PasteA; b <= Copy; ++b) {
        m_buttonLook[size_t(b)][true] = look(byFocus[size_t(b)], b);
        m_buttonLook[size_t(b)][false] = look(byFocus[size_t((b + 1) % 4)], b);
        for (int k = PasteA; k <= Copy; ++k)
            if (k != b && look(byFocus[size_t(k)], b) != m_buttonLook[size_t(b)][false]) {
                fail(QStringLiteral("button %1 changes when the focus moves between others").arg(b));
                return false;
            }
        if (m_buttonLook[size_t(b)][true] == m_buttonLook[size_t(b)][false]) {
            fail(QStringLiteral("button %1 does not show the focus").arg(b));
            return false;
        }
    }

    // Swap with nothing pasted: the main view stays empty, the caption turns.
    keys(QStringLiteral("s"));
    m_swapBLook[false] = settledGrab(onScreen(button(Swap)), m_buttonLook[Swap][false]);
    keys(QStringLiteral("Tab Tab"));
    m_swapBLook[true] = settledGrab(onScreen(button(Swap)), m_swapBLook[false]);
    if (m_swapBLook[false].isNull() || m_swapBLook[true].isNull() || m_swapBLook[true] == m_buttonLook[Swap][true]) {
        fail(QStringLiteral("the swap button does not show its caption turning"));
        return false;
    }
    keys(QStringLiteral("Tab Tab s"));
    note(QStringLiteral("calibrated"));
    return waitForScreen(m_model);
}

void TestSoak::randomCommands()
{
    bool ok = false;
    int commands = qEnvironmentVariableIntValue("KOLVATRA_SOAK_COMMANDS", &ok);
    if (!ok || commands <= 0)
        commands = kDefaultCommands;
    const qint64 pid = m_app->processId();
    const int warmUp = qMin(300, commands / 5);
    qint64 warmKiB = residentKiB(pid);
    qint64 peakKiB = warmKiB;
    QElapsedTimer clock;
    clock.start();
    for (m_step = 0; m_step < commands && m_failure.isEmpty(); ++m_step) {
        if (m_step == warmUp)
            warmKiB = residentKiB(pid);
        step();
        if (m_app->state() == QProcess::NotRunning)
            fail(QStringLiteral("the program ended (exit code %1)").arg(m_app->exitCode()));
        const qint64 nowKiB = residentKiB(pid);
        peakKiB = qMax(peakKiB, nowKiB);
        if (m_step > 0 && m_step % 1000 == 0)
            qInfo("soak: resident size after %d steps %lld KiB", m_step, nowKiB);
    }
    if (!m_failure.isEmpty())
        QFAIL(qPrintable(m_failure));
    const qint64 endKiB = residentKiB(pid);

    QStringList counts;
    for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it)
        counts << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    qInfo("soak: %d steps in %.1f s (%s)", commands, clock.elapsed() / 1000.0, qPrintable(counts.join(QStringLiteral(", "))));
    qInfo("soak: resident size after %d steps %lld KiB, at the end %lld KiB, peak %lld KiB", warmUp, warmKiB, endKiB,
          peakKiB);
#ifndef KOLVATRA_SANITIZE
    // A generous bound: this catches a leak per command, not a figure.
    QVERIFY2(endKiB - warmKiB < 50 * 1024, "the resident size grew by 50 MB or more");
#endif

    m_owner.reset();
    OtherProgram::run(QStringLiteral("wmctrl"), {QStringLiteral("-c"), QStringLiteral("Kolvatra 1.0")});
    // It may well have ended while the close request was on its way, when
    // waitForFinished() would no longer wait for anything.
    QVERIFY(waitFor([&] { return m_app->state() == QProcess::NotRunning; }));
    QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app->exitCode(), 0);
}

void TestSoak::step()
{
    const quint32 roll = m_random.bounded(100u);
    if (roll < 22) {
        // Half of the offers are good pictures.
        static const Offer kinds[] = {Offer::Png, Offer::Png, Offer::Png, Offer::Bmp, Offer::Bmp, Offer::Bmp,
                                      Offer::Text, Offer::Garbage, Offer::CutPng, Offer::CutBmp, Offer::EmptyPng,
                                      Offer::Nobody};
        const Offer kind = kinds[m_random.bounded(int(std::size(kinds)))];
        offer(kind, int(m_random.bounded(qsizetype(m_pictures.size()))));
        return;
    }

    const bool alt = m_random.bounded(3u) == 0;
    QString key;
    int command = -1; // a button, or -1 for Tab
    bool forward = true;
    if (roll < 35) {
        key = alt ? QStringLiteral("alt+a") : QStringLiteral("a");
        command = PasteA;
    } else if (roll < 48) {
        key = alt ? QStringLiteral("alt+b") : QStringLiteral("b");
        command = PasteB;
    } else if (roll < 62) {
        key = alt ? QStringLiteral("alt+s") : QStringLiteral("s");
        command = Swap;
    } else if (roll < 80) {
        forward = m_random.bounded(4u) != 0;
        key = forward ? QStringLiteral("Tab") : QStringLiteral("shift+Tab");
    } else {
        static const char *const presses[] = {"Return", "KP_Enter", "space"};
        key = QLatin1String(presses[m_random.bounded(int(std::size(presses)))]);
        command = m_model.focus;
    }

    const Model before = m_model;
    bool succeeds = true;
    switch (command) {
    case PasteA:
    case PasteB:
        succeeds = m_model.paste(command == PasteA);
        m_counts[succeeds ? QStringLiteral("pastes") : QStringLiteral("failed pastes")]++;
        break;
    case Swap:
        m_model.swap();
        m_counts[QStringLiteral("swaps")]++;
        break;
    case Copy:
        m_model.copy();
        m_counts[QStringLiteral("copies")]++;
        break;
    default:
        m_model.tab(forward);
        m_counts[QStringLiteral("tabs")]++;
        break;
    }
    note(QStringLiteral("%1 (focus %2) -> slot A %3, slot B %4, main %5, %6%7")
             .arg(key)
             .arg(before.focus)
             .arg(m_model.slotA)
             .arg(m_model.slotB)
             .arg(m_model.main)
             .arg(m_model.swapA ? QStringLiteral("&Swap A") : QStringLiteral("&Swap B"),
                  succeeds ? QString() : QStringLiteral(", fails")));

    if (!succeeds) {
        keys(key);
        QString box;
        if (!waitFor([&] { return !(box = activeBox()).isEmpty(); })) {
            fail(QStringLiteral("no error box after a paste that must fail"));
            return;
        }
        if (!dismissBox(box, m_random.bounded(2u))) {
            fail(QStringLiteral("the error box would not close, or the window did not come back"));
            return;
        }
        waitForScreen(m_model);
        return;
    }

    // A step that shows nothing new is followed by a Tab, so that the screen
    // tells when the program has carried it out.
    if (command == Copy || m_model == before) {
        key += QStringLiteral(" Tab");
        m_model.tab(true);
    }
    keys(key);
    if (!waitForScreen(m_model))
        return;
    if (command == Copy) {
        // The other program loses the clipboard to the copy.
        if (m_owner && !m_owner->waitForExit(kDeadlineMs)) {
            fail(QStringLiteral("the other program still owns the clipboard after Copy"));
            return;
        }
        m_owner.reset();
        m_programOwnsClipboard = true;
        if (m_random.bounded(3u) == 0 && !copiedPictureReads(m_model.clipboard))
            fail(QStringLiteral("another program reads something else than picture %1 after Copy")
                     .arg(m_model.clipboard));
    }
}

// What another program gets when it asks for the copied picture as PNG.
bool TestSoak::copiedPictureReads(int picture)
{
    m_counts[QStringLiteral("copies read back")]++;
    const QByteArray bytes = OtherProgram::readClipboard(QStringLiteral("image/png")).out;
    if (picture < 0)
        return bytes.isEmpty();
    return QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_RGB32) == m_pictures[picture];
}

void TestSoak::offer(Offer kind, int picture)
{
    QByteArray bytes;
    QString type = QStringLiteral("image/png");
    int gives = -1;
    QString what;
    switch (kind) {
    case Offer::Png:
        bytes = m_png[picture];
        gives = picture;
        what = QStringLiteral("PNG of picture %1").arg(picture);
        break;
    case Offer::Bmp:
        bytes = m_bmp[picture];
        type = QStringLiteral("image/bmp");
        gives = picture;
        what = QStringLiteral("BMP of picture %1").arg(picture);
        break;
    case Offer::Text:
        bytes = "a picture's name, not a picture";
        type = QStringLiteral("UTF8_STRING");
        what = QStringLiteral("text");
        break;
    case Offer::Garbage:
        // Bytes that none of Qt's readers takes for a picture.
        do {
            bytes.resize(1 + qsizetype(m_random.bounded(4096u)));
            for (char &c : bytes)
                c = char(m_random.bounded(256u));
        } while (!QImage::fromData(bytes).isNull());
        what = QStringLiteral("%1 random bytes as PNG").arg(bytes.size());
        break;
    case Offer::CutPng:
        bytes = m_png[picture].left(1 + qsizetype(m_random.bounded(quint32(m_pngHalfData[picture]))));
        what = QStringLiteral("PNG of picture %1 cut to %2 bytes").arg(picture).arg(bytes.size());
        break;
    case Offer::CutBmp:
        // At least one whole pixel short, whatever padding ends the rows.
        bytes = m_bmp[picture].left(1 + qsizetype(m_random.bounded(quint32(m_bmp[picture].size() - 4))));
        type = QStringLiteral("image/bmp");
        what = QStringLiteral("BMP of picture %1 cut to %2 bytes").arg(picture).arg(bytes.size());
        break;
    case Offer::EmptyPng:
        bytes = QByteArray("");
        what = QStringLiteral("no bytes as PNG");
        break;
    case Offer::Nobody:
        what = QStringLiteral("nobody owns the clipboard");
        break;
    }
    m_counts[QStringLiteral("offers")]++;
    note(QStringLiteral("another program: %1").arg(what));

    m_owner.reset();
    if (kind == Offer::Nobody) {
        // Killed, an owner takes the clipboard with it.
        if (m_programOwnsClipboard)
            m_owner = OtherProgram::ClipboardOwner::xclip(QStringLiteral("UTF8_STRING"), "x");
        m_owner.reset();
        if (!waitFor([] { return OtherProgram::clipboardTypes().isEmpty(); })) {
            fail(QStringLiteral("the clipboard still has an owner"));
            return;
        }
    } else {
        m_owner = OtherProgram::ClipboardOwner::xclip(type, bytes);
        if (!m_owner->ready()) {
            fail(QStringLiteral("xclip did not take the clipboard"));
            return;
        }
    }
    m_programOwnsClipboard = false;
    m_model.clipboard = gives;
}

bool TestSoak::boxShows()
{
    return !windows(QStringLiteral("kolvatra")).isEmpty();
}

// The window manager gives the window back after a box by itself; asking for
// it is the fallback.
bool TestSoak::activateWindow()
{
    if (QTest::qWaitFor([&] { return activeWindow() == m_window; }, 2000))
        return true;
    return waitFor([&] {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window});
        return activeWindow() == m_window;
    });
}

// The error box, once the window manager has made it the active window.
QString TestSoak::activeBox()
{
    const QString active = activeWindow();
    if (active.isEmpty() || active == m_window)
        return {};
    return xdotool({QStringLiteral("getwindowname"), active}) == "kolvatra" ? active : QString();
}

bool TestSoak::dismissBox(const QString &box, bool withEscape)
{
    // The key is sent only while the box has the focus: the same key on the
    // window would press its focused button.
    const bool closed = waitFor([&] {
        if (activeWindow() != box)
            return true;
        keys(withEscape ? QStringLiteral("Escape") : QStringLiteral("Return"));
        return QTest::qWaitFor([&] { return activeWindow() != box; }, 2000);
    });
    return closed && !boxShows() && activateWindow();
}

void TestSoak::note(const QString &what)
{
    m_log.append(QStringLiteral("%1: %2").arg(m_step).arg(what));
    if (m_log.size() > 40)
        m_log.removeFirst();
}

void TestSoak::fail(const QString &what)
{
    if (m_failure.isEmpty())
        m_failure = QStringLiteral("step %1 (seed %2): %3\nlast steps:\n  %4")
                        .arg(m_step)
                        .arg(m_seed)
                        .arg(what, m_log.join(QStringLiteral("\n  ")));
}

int main(int argc, char *argv[])
{
    // One test function runs the whole soak, however many steps it is given;
    // every step has deadlines of its own.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "86400000");
    QGuiApplication app(argc, argv);
    TestSoak test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_soak.moc"
