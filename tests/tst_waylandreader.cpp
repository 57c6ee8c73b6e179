// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The Wayland reader on its own, inside a private headless sway
// (tests/wayland/wl-session.sh): this suite is the Wayland client, with a
// focused window of its own so that the compositor hands it the selection,
// and tests/wlselectionowner.cpp is the owner that takes its time. Its
// bounds are scaled down, so that a row waits one out in seconds; tst_wayland
// drives the real program through one row of each.

#include "base/exceptions.h"
#include "codecs/formatchoice.h"
#include "codecs/imagedecoding.h"
#include "codecs/writers/bmpwriter.h"
#include "peakresident.h"
#include "readerrun.h"
#include "testpictures.h"
#include "waylanddesktop.h"
#include "wayland/selectionreader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using namespace WaylandDesktop;
using Reader = Wayland::SelectionReader;

// The program's bounds are 4 s, 1 s, 30 s, 4 s. The overall one is a sixth
// of it here, still well beyond the stall bound, so that a row can tell
// which of them ended a read.
constexpr Reader::Timing kScaled{1000, 250, 5000, 1000};

using ReaderRun::Read;
using ReaderRun::readWith;

class Focus : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }
};

const QString kTitle = QStringLiteral("tst_waylandreader");

} // namespace

class TestWaylandReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void scaledBounds_data();
    void scaledBounds();
    void hostileTransferHeldWithinBudget_data();
    void hostileTransferHeldWithinBudget();

private:
    Focus m_window;
};

void TestWaylandReader::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("SWAYSOCK"))
        QSKIP("runs inside tests/wayland/wl-session.sh");
    const QStringList tools = missing();
    QVERIFY2(tools.isEmpty(), qPrintable(tools.join(QLatin1Char(' '))));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    m_window.setTitle(kTitle);
    m_window.resize(120, 80);
    m_window.show();
    const qint64 pid = QCoreApplication::applicationPid();
    QVERIFY(QTest::qWaitFor([&] { return findWindow(pid, kTitle).has_value(); }, kWaitMs));
    swaymsg(QStringLiteral("[pid=%1] focus").arg(pid));
    QVERIFY(QTest::qWaitFor([&] { const auto w = findWindow(pid, kTitle); return w && w->focused; }, kWaitMs));
    Reader reader;
    QVERIFY(reader.connected());
}

void TestWaylandReader::scaledBounds_data()
{
    // Owner arguments, with "png", "bmp", "bmp-alpha", "bigpng" and
    // "hugepng" (several times what a pipe holds) for the files ("pngcut" and
    // "bmpcut" the first halves of the first two); whether the reader's
    // thread is kept busy elsewhere from the owner's first byte until it has
    // written all it will; the outcome, which of them it took when Accepted,
    // when the read ended, and the types the owner was asked for.
    QTest::addColumn<QStringList>("owner");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("shows");
    QTest::addColumn<qint64>("atLeastMs");
    QTest::addColumn<qint64>("withinMs");
    QTest::addColumn<QStringList>("asked");

    const int accepted = int(Reader::Outcome::Accepted);
    const int noAnswer = int(Reader::Outcome::NoAnswer);
    const int nothingTaken = int(Reader::Outcome::NothingTaken);
    const QStringList png{QStringLiteral("image/png")};
    const QStringList bmp{QStringLiteral("image/bmp")};
    const qint64 overall = kScaled.overallMs;
    const auto offer = [](const char *type, int ms, const char *mode, const char *file) {
        return QStringList{QStringLiteral("--offer"), QLatin1String(type), QString::number(ms), QLatin1String(mode),
                           QLatin1String(file)};
    };
    // GTK and Qt 5 encode a big PNG on their main loop and serve the BMP
    // asked for beside it only afterwards.
    QTest::newRow("png after 2 s, bmp blocked behind it: the png")
        << offer("image/png", 2000, "block", "png") + offer("image/bmp", 0, "block", "bmp") << false << accepted
        << QStringLiteral("png") << qint64(1900) << overall << png + bmp;
    // A BMP whose header carries an alpha mask loses nothing a PNG would
    // keep: it need not wait. One without may be a copy with the alpha
    // dropped, so it waits for the PNG.
    QTest::newRow("png never answered, bmp with alpha mask at once: the bmp")
        << offer("image/png", 0, "never", "png") + offer("image/bmp", 0, "later", "bmp-alpha") << false << accepted
        << QStringLiteral("bmp-alpha") << qint64(kScaled.formatMs - 50) << qint64(2000) << png + bmp;
    QTest::newRow("png after 0.75 s, plain bmp at once: the png")
        << offer("image/png", 750, "later", "png") + offer("image/bmp", 0, "later", "bmp") << false << accepted
        << QStringLiteral("png") << qint64(700) << overall << png + bmp;
    // Qt 5 writes a format with one write() on the pipe and closes it: far
    // more than a pipe holds, so the pipe must block on its side.
    QTest::newRow("png larger than a pipe, in one write (Qt 5)")
        << offer("image/png", 0, "once", "bigpng") << false << accepted << QStringLiteral("bigpng") << qint64(0)
        << qint64(2000) << png;
    // Never a stall's length without a byte, so only the overall bound ends it.
    QTest::newRow("png one byte every 0.225 s: ended by the overall bound")
        << offer("image/png", 225, "trickle", "png") << false << noAnswer << QString() << overall - 100
        << overall + 2000 << png;
    QTest::newRow("png never answered: ended by the overall bound")
        << offer("image/png", 0, "never", "png") << false << noAnswer << QString() << overall - 100
        << overall + 2000 << png;
    // Sway's bridge from Xwayland ends a transfer early, as if it were whole,
    // when the reader falls behind: a picture cut short is asked for once
    // more, and a worse format goes on waiting for it meanwhile.
    QTest::newRow("png cut short the first time: the png, asked again")
        << offer("image/png", 0, "later", "pngcut,png") << false << accepted << QStringLiteral("png") << qint64(0)
        << qint64(2000) << png + png;
    QTest::newRow("png cut short the first time, plain bmp at once: the png")
        << offer("image/png", 0, "later", "pngcut,png") + offer("image/bmp", 0, "later", "bmp") << false << accepted
        << QStringLiteral("png") << qint64(0) << qint64(2000) << png + bmp + png;
    QTest::newRow("bmp cut short the first time: the bmp")
        << offer("image/bmp", 0, "later", "bmpcut,bmp") << false << accepted << QStringLiteral("bmp") << qint64(0)
        << qint64(2000) << bmp + bmp;
    // The bridge ends a transfer early while the reader is busy, decoding
    // or painting or without a processor, for longer than the owner takes
    // to fill the pipe: the pipes are read all along whatever the reader's
    // thread does.
    QTest::newRow("png through the bridge while the reader is busy: whole the first time")
        << offer("image/png", 5, "bridge", "hugepng") << true << accepted << QStringLiteral("hugepng") << qint64(0)
        << overall << png;
    QTest::newRow("png cut short every time: asked once more, nothing taken")
        << offer("image/png", 0, "later", "pngcut") << false << nothingTaken << QString() << qint64(0) << qint64(2000)
        << png + png;
}

void TestWaylandReader::scaledBounds()
{
    QFETCH(QStringList, owner);
    QFETCH(bool, busy);
    QFETCH(int, outcome);
    QFETCH(QString, shows);
    QFETCH(qint64, atLeastMs);
    QFETCH(qint64, withinMs);
    QFETCH(QStringList, asked);

    const QImage png = TestPictures::alphaPicture();
    const QImage bmp = TestPictures::opaquePicture(53, 29, 1);
    const QImage bmpAlpha = TestPictures::opaquePicture(53, 29, 2).convertToFormat(QImage::Format_ARGB32);
    const QImage bigPng = TestPictures::noise(300, 200);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A name stands for its file wherever it is one of a list of files.
    const auto file = [&](const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(bytes);
        owner.replaceInStrings(QRegularExpression(QStringLiteral("(^|,)%1(?=,|$)").arg(name)),
                               QStringLiteral("\\1") + path);
    };
    const QByteArray pngBytes = TestPictures::encode(png, "PNG");
    const QByteArray bmpBytes = TestPictures::encode(bmp, "BMP");
    file(QStringLiteral("pngcut"), pngBytes.left(pngBytes.size() / 2));
    file(QStringLiteral("bmpcut"), bmpBytes.left(bmpBytes.size() / 2));
    file(QStringLiteral("png"), pngBytes);
    file(QStringLiteral("bmp"), bmpBytes);
    file(QStringLiteral("bmp-alpha"), writeBmp(bmpAlpha));
    file(QStringLiteral("bigpng"), TestPictures::encode(bigPng, "PNG"));
    const QImage hugePng = owner.contains(QStringLiteral("hugepng")) ? TestPictures::noise(1024, 1024) : QImage();
    if (!hugePng.isNull())
        file(QStringLiteral("hugepng"), TestPictures::encode(hugePng, "PNG"));

    Owner other(owner);
    QVERIFY(other.ready());
    Reader reader;
    bool kept = false;
    const auto idle = [&] {
        if (busy && !kept && other.waitForLine({"asked "}, 0)) {
            kept = true;
            other.waitForLine({"sent ", "cut "}, kWaitMs);
        }
        return true;
    };
    const Read read = readWith(reader, kScaled, qint64(1) << 30, idle);
    qInfo("ended after %lld ms", read.ms);
    QCOMPARE(read.error, QString());
    QCOMPARE(int(read.outcome), outcome);
    QVERIFY2(read.ms >= atLeastMs && read.ms < withinMs, qPrintable(QString::number(read.ms)));
    const QImage expected = shows == QLatin1String("png")         ? png
                            : shows == QLatin1String("bmp")       ? bmp
                            : shows == QLatin1String("bmp-alpha") ? bmpAlpha
                            : shows == QLatin1String("bigpng")    ? bigPng
                            : shows == QLatin1String("hugepng")   ? hugePng
                                                                  : QImage();
    if (!expected.isNull())
        QCOMPARE(read.image.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
    QTRY_COMPARE(other.asked(), asked);
    QVERIFY2(!other.waitForLine({"cut "}, 0), "the owner's bridge met a full pipe");
}

// An owner that writes more than the read's budget: the pipes' thread stops
// reading it there, holding no more than the budget meanwhile, and the read
// fails with "Out of memory" where nothing else came, or takes a smaller
// format that did.
void TestWaylandReader::hostileTransferHeldWithinBudget_data()
{
    QTest::addColumn<QStringList>("owner");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<QString>("error");

    // As fast as the pipe takes it, far faster than it is decoded.
    QTest::newRow("floods without end")
        << QStringList{"--offer", "image/png", "0", "flood", "png"} << qint64(64) << QStringLiteral("Out of memory");
    QTest::newRow("png beyond the budget, bmp within it: the bmp")
        << QStringList{"--offer", "image/png", "0", "flood", "png", "--offer", "image/bmp", "0", "later", "bmp"}
        << qint64(64) << QString();
}

void TestWaylandReader::hostileTransferHeldWithinBudget()
{
    QFETCH(QStringList, owner);
    QFETCH(qint64, budget);
    QFETCH(QString, error);
    budget <<= 20;

    const QImage bmp = TestPictures::opaquePicture(53, 29, 1);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("bmp")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(TestPictures::encode(bmp, "BMP"));
    file.close();
    owner.replaceInStrings(QRegularExpression(QStringLiteral("^(png|bmp)$")), dir.filePath(QStringLiteral("bmp")));

    Owner other(owner);
    QVERIFY(other.ready());
    Reader reader;
    // Connected first, so that what the reader makes once (its pipes'
    // thread) is not counted as what the read holds.
    QVERIFY(reader.connected());
    PeakResident::resetPeakResident();
    const qint64 before = PeakResident::peakResident();
    const Read read = readWith(reader, kScaled, budget);
    const qint64 grown = PeakResident::peakResident() - before;
    qInfo("ended after %lld ms, the process grew by %lld MB", read.ms, grown >> 20);
    QCOMPARE(read.error, error);
    QVERIFY2(read.ms < kScaled.overallMs, qPrintable(QString::number(read.ms)));
    // A flood is read up to the budget itself, so that the process grows by
    // about as much. Beside it only what the process allocates meanwhile
    // anyway (Qt, libwayland) and, built with the sanitizers, their
    // bookkeeping of the memory mapped and let go: under 1 MiB, 3 MiB so
    // built. A read that held the budget twice, or read on past it, grows
    // far beyond this.
    QVERIFY2(before < 0 || grown < budget + budget / 8, qPrintable(QString::number(grown)));
    if (error.isEmpty())
        QCOMPARE(read.image.convertToFormat(QImage::Format_RGB32), bmp.convertToFormat(QImage::Format_RGB32));
}

QTEST_MAIN(TestWaylandReader)
#include "tst_waylandreader.moc"
