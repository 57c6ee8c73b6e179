// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// Pasting from X11 owners that are slow, silent or hostile: the paste ends
// within its bound with the right picture or the right message. The owners
// are a small xcb program of our own (selectionowner) and xclip.

#include "controls/bitmap.h"
#include "clipboard/clipboard.h"
#include "base/exceptions.h"
#include "codecs/writers/bmpwriter.h"
#include "codecs/formatchoice.h"
#include "codecs/imagedecoding.h"
#include "codecs/memorybudget.h"
#include "codecs/pngstream.h"
#include "desktop.h"
#include "otherprogram.h"
#include "peakresident.h"
#include "readerrun.h"
#include "sampleimages.h"
#include "suiteparts.h"
#include "testpictures.h"
#include "x11/selectionreader.h"

#include <QColorSpace>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QRasterWindow>
#include <QStandardPaths>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <signal.h>

namespace {

// Generous: an owner that lists nothing is given 4 s; this only has to tell
// "bounded" from "stuck for minutes".
constexpr qint64 kBoundMs = 15000;

using TestPictures::alphaPicture;
using TestPictures::encode;
using TestPictures::noiseWithAlpha;
using TestPictures::opaquePicture;
using TestPictures::sameImage;

// Our own misbehaving owner, holding the clipboard until it is dropped.
class Owner
{
public:
    // selectionowner with these arguments; files named @0, @1... in the
    // arguments are written from `files` first.
    static std::unique_ptr<Owner> fixture(QStringList args, const QList<QByteArray> &files = {})
    {
        auto owner = std::unique_ptr<Owner>(new Owner);
        for (int i = 0; i < files.size(); ++i) {
            const QString path = owner->m_dir.filePath(QString::number(i));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(files[i]) != files[i].size())
                qFatal("cannot write %s", qPrintable(path));
            args.replaceInStrings(QStringLiteral("@%1").arg(i), path);
        }
        owner->m_process.start(QStringLiteral(SELECTIONOWNER_EXE), args);
        owner->m_ready = owner->m_process.waitForReadyRead(15000) &&
                         owner->m_process.readLine().trimmed() == "ready";
        return owner;
    }

    ~Owner()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGKILL);
            m_process.waitForFinished();
        }
    }

    bool ready() const { return m_ready; }
    // Until the fixture says it was asked for this type.
    bool waitUntilAsked(const QString &type, int ms = 15000)
    {
        const QByteArray line = "asked " + type.toLatin1();
        for (QDeadlineTimer deadline(ms); !deadline.hasExpired();) {
            while (m_process.canReadLine())
                if (m_process.readLine().trimmed() == line)
                    return true;
            m_process.waitForReadyRead(100);
        }
        return false;
    }

private:
    Owner() = default;

    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_ready = false;
};

// The picture a paste gives, or the message it fails with.
struct Pasted
{
    QImage image;
    QString error;
    qint64 ms = 0;
};

Pasted paste()
{
    Pasted result;
    QElapsedTimer timer;
    timer.start();
    TBitmap bitmap;
    try {
        bitmap.Assign(Clipboard());
        result.image = bitmap.Image();
    } catch (const Exception &e) {
        result.error = e.Message();
    }
    result.ms = timer.elapsed();
    return result;
}

// --- the program itself, driven by real key presses -------------------------

// Whether the main view's top left, at `origin` on the screen, shows this
// picture.
bool shows(const QPoint &origin, const QImage &expected)
{
    return Desktop::grab(QRect(origin, expected.size())) == expected;
}

// The reader on its own, with bounds scaled down from the program's (4 s,
// 1 s, 30 s, 4 s) so that a row waits one out in a second or three. Each is
// still long against a busy machine's jitter, and the owners' delays are
// set from them, so that the order of events a row stands for holds.
using Reader = X11::SelectionReader;
constexpr Reader::Timing kScaled{1000, 250, 3000, 1000};

QString ms(qint64 value)
{
    return QString::number(value);
}

using ReaderRun::Read;
using ReaderRun::readWith;

using PeakResident::peakResident;
using PeakResident::resetPeakResident;

// A window of the test's own, mapped over the program's, that leaves the
// program's pixels under it to be painted again once it goes.
class Cover : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::green); }
};

const QString kUnsupported = QStringLiteral("Unsupported clipboard format");

} // namespace

class TestX11Reader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void slowOwner_data();
    void slowOwner();
    void boundedWhateverTheOwnerDoes_data();
    void boundedWhateverTheOwnerDoes();
    void lateAnswerNotTakenForTheNextRequest();
    void largeTransferIsExact();
    void scaledBounds_data();
    void scaledBounds();
    void idleRunsAndGivesUp_data();
    void idleRunsAndGivesUp();
    void hostileTransferHeldWithinBudget_data();
    void hostileTransferHeldWithinBudget();
    void keysDuringAWaitAreKept();
    void keysDuringAFailedWaitAreKept();
    void escapeGivesUpAWait();
    void endsDuringAWait_data();
    void endsDuringAWait();
    void repaintsDuringAWait();
    void piecesDecodedAsTheOrdinaryDecodingDoes_data();
    void piecesDecodedAsTheOrdinaryDecodingDoes();

private:
    void startProgram(QProcess &app, QString &id);
    void startShowingB(QProcess &app, const QImage &q, QString &id, QPoint &origin);
    void startWaiting(QProcess &app, QString &id);

    std::unique_ptr<Owner> m_owner;
    std::unique_ptr<OtherProgram::ClipboardOwner> m_xclip;
};

void TestX11Reader::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (run under x11-session.sh)");
    QStringList missing = OtherProgram::missingTools() + Desktop::missing();
    if (QStandardPaths::findExecutable(QStringLiteral("wmctrl")).isEmpty())
        missing << QStringLiteral("wmctrl");
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs ") + missing.join(QLatin1String(", "))));
}

void TestX11Reader::cleanup()
{
    m_owner.reset();
    m_xclip.reset();
    QVERIFY(!Clipboard()->IsOpen());
}

// Owners that take long over one format: the picture still comes, within
// the bound, and the best of what came.
void TestX11Reader::slowOwner_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<QImage>("expected"); // null: fails with `error`
    QTest::addColumn<QString>("error");

    const QImage png = alphaPicture();
    const QImage bmp = opaquePicture(53, 29, 0);
    const QList<QByteArray> files{encode(png, "png"), encode(bmp, "bmp")};

    // GTK 3, Qt 5 and GIMP: the PNG takes seconds and blocks the owner, the
    // BMP asked for meanwhile comes after it. The PNG, with its alpha, wins.
    QTest::newRow("png slow, owner blocked meanwhile")
        << QStringList{"--offer", "image/png", "3000", "block", "@0", "--offer", "image/bmp", "0", "block", "@1"}
        << files << png << QString();
    // With the program's own bounds; the other orders of answers are in
    // scaledBounds, with the bounds scaled down.
}

void TestX11Reader::slowOwner()
{
    QFETCH(QStringList, args);
    QFETCH(QList<QByteArray>, files);
    QFETCH(QImage, expected);
    QFETCH(QString, error);

    m_owner = Owner::fixture(args, files);
    QVERIFY(m_owner->ready());
    const Pasted pasted = paste();
    QVERIFY2(pasted.ms < kBoundMs, qPrintable(QString::number(pasted.ms)));
    QCOMPARE(pasted.error, error);
    if (!expected.isNull())
        QVERIFY(sameImage(pasted.image, expected));
}

void TestX11Reader::boundedWhateverTheOwnerDoes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<QString>("error"); // empty: the PNG pastes

    const QList<QByteArray> png{encode(alphaPicture(), "png")};
    QTest::newRow("65,000 targets, picture first")
        << QStringList{"--offer", "image/png", "0", "block", "@0", "--junk", "65000"} << png << QString();
    QTest::newRow("5000 targets with 1000-character names, picture last")
        << QStringList{"--junk", "5000", "--name-length", "1000", "--offer", "image/png", "0", "block", "@0"} << png
        << QString();
}

void TestX11Reader::boundedWhateverTheOwnerDoes()
{
    QFETCH(QStringList, args);
    QFETCH(QList<QByteArray>, files);
    QFETCH(QString, error);

    m_owner = Owner::fixture(args, files);
    QVERIFY(m_owner->ready());
    const Pasted pasted = paste();
    QVERIFY2(pasted.ms < kBoundMs, qPrintable(QString::number(pasted.ms)));
    QCOMPARE(pasted.error, error);
    if (error.isEmpty())
        QVERIFY(sameImage(pasted.image, alphaPicture()));
}

// The owner answers the first PNG request after the read that asked for it
// has moved on to the BMP and ended; that answer lands while the next read,
// by the same reader as the program's next paste would be, waits for its
// own PNG, and must not be taken for it.
void TestX11Reader::lateAnswerNotTakenForTheNextRequest()
{
    const QImage first = opaquePicture(40, 30, 1);
    const QImage second = opaquePicture(40, 30, 2);
    // With an alpha mask, so that it need not wait for the PNG.
    const QImage bmp = opaquePicture(40, 30, 3).convertToFormat(QImage::Format_ARGB32);
    // Long after the first read has given up on it, well within the second's.
    const int lateMs = 3 * kScaled.formatMs;
    m_owner = Owner::fixture({"--offer", "image/png", ms(lateMs), "later", "@0,@1", "--offer", "image/bmp", "0",
                              "block", "@2,@3"},
                             {encode(first, "png"), encode(second, "png"), writeBmp(bmp), "no picture"});
    QVERIFY(m_owner->ready());

    Reader reader;
    const Read fallback = readWith(reader, kScaled);
    QCOMPARE(fallback.error, QString());
    QCOMPARE(int(fallback.outcome), int(Reader::Outcome::Accepted));
    QCOMPARE(fallback.image.convertToFormat(QImage::Format_ARGB32), bmp);
    QVERIFY2(fallback.ms < lateMs, qPrintable(QString::number(fallback.ms)));

    const Read next = readWith(reader, kScaled);
    QCOMPARE(next.error, QString());
    QCOMPARE(int(next.outcome), int(Reader::Outcome::Accepted));
    QVERIFY(sameImage(next.image, second));
}

// Beyond the server's largest request the owner sends the data in pieces.
void TestX11Reader::largeTransferIsExact()
{
    const QImage picture = noiseWithAlpha(3000, 2000);
    const QByteArray png = encode(picture, "png", 100);
    QVERIFY(png.size() > 16 * 1024 * 1024);
    m_xclip = OtherProgram::ClipboardOwner::xclip(QStringLiteral("image/png"), png);
    QVERIFY(m_xclip->ready());
    const Pasted pasted = paste();
    QCOMPARE(pasted.error, QString());
    QVERIFY(sameImage(pasted.image, picture));
}

// The orders in which owners answer, against the bounds: a slow picture
// still comes within the overall bound; a worse format that came first
// waits for it unless it provably keeps the alpha; a transfer that stops or
// only trickles ends with "Cannot open clipboard" within the bound.
void TestX11Reader::scaledBounds_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QImage>("expected"); // with Accepted
    QTest::addColumn<qint64>("atLeastMs");
    QTest::addColumn<qint64>("withinMs");

    const QImage png = alphaPicture();
    const QImage bmp = opaquePicture(53, 29, 0);
    const int accepted = int(Reader::Outcome::Accepted);
    const int noAnswer = int(Reader::Outcome::NoAnswer);
    const qint64 overall = kScaled.overallMs;
    const qint64 stall = kScaled.stallMs;
    // @0 the PNG, @1 a BMP without alpha, @2 a BMP with alpha, @3 no picture.
    QTest::newRow("owner lists nothing: no answer")
        << QStringList{"--silent", "--offer", "image/png", "0", "block", "@0"} << noAnswer << QImage()
        << qint64(kScaled.targetsMs - 100) << qint64(kScaled.targetsMs + 2000);
    QTest::newRow("like GTK: png slow, bmp blocked behind it")
        << QStringList{"--offer", "image/png", ms(overall / 2), "block", "@0", "--offer", "image/bmp", "0", "block", "@1"}
        << accepted << png << overall / 2 - 100 << overall;
    QTest::newRow("png slow, plain bmp answered meanwhile: the png")
        << QStringList{"--offer", "image/png", ms(overall / 3), "later", "@0", "--offer", "image/bmp", "0", "block", "@1"}
        << accepted << png << overall / 3 - 100 << overall;
    // Taken long before the overall bound, so not waited out.
    QTest::newRow("png beyond the bound, bmp with alpha answered meanwhile: the bmp")
        << QStringList{"--offer", "image/png", ms(2 * overall), "later", "@0", "--offer", "image/bmp", "0", "block", "@2"}
        << accepted << png << qint64(0) << overall - 1000;
    QTest::newRow("png never answered, plain bmp ready: no answer")
        << QStringList{"--offer", "image/png", "0", "never", "@0", "--offer", "image/bmp", "0", "block", "@1"}
        << noAnswer << QImage() << overall - 100 << overall + 2000;
    QTest::newRow("png beyond the bound, owner blocked")
        << QStringList{"--offer", "image/png", ms(2 * overall), "block", "@0", "--offer", "image/bmp", "0", "block", "@1"}
        << noAnswer << QImage() << overall - 100 << overall + 2000;
    // Each byte well within a stall of the one before.
    QTest::newRow("png trickles a byte at a time")
        << QStringList{"--offer", "image/png", ms(stall * 3 / 10), "trickle", "@0"} << noAnswer << QImage()
        << overall - 100 << overall + 2000;
    QTest::newRow("png stops after its first piece")
        << QStringList{"--offer", "image/png", "0", "stall", "@0"} << noAnswer << QImage() << stall - 100
        << stall + 2000;
    // A plain BMP may be a copy with the alpha dropped: a PNG the owner
    // never finished leaves it untaken.
    QTest::newRow("stalled png, plain bmp ready: no answer")
        << QStringList{"--offer", "image/png", "0", "stall", "@0", "--offer", "image/bmp", "0", "later", "@1"}
        << noAnswer << QImage() << stall - 100 << stall + 2000;
    // Like Qt 5: the png's pieces wait while the owner encodes the bmp asked
    // for beside it, longer than a stall; the owner still makes progress.
    // Qt 5 keeps one transfer in pieces per requesting window.
    QTest::newRow("png and bmp in pieces from an owner of one transfer a window: the png")
        << QStringList{"--one-transfer-per-window", "--offer", "image/png", "500", "blockpieces", "@0",
                       "--offer", "image/bmp", "0", "pieces", "@1"}
        << accepted << png << qint64(400) << overall;
    QTest::newRow("png paused while the owner answers a plain bmp: the png")
        << QStringList{"--offer", "image/png", "500", "blockpieces", "@0", "--offer", "image/bmp", ms(stall + 500),
                       "block", "@1"}
        << accepted << png << 500 + stall + 500 - 100 << overall;
    // 0.5 s each: asked one after another they would take 1000 s.
    QTest::newRow("2000 slow image formats among 65,000 targets")
        << QStringList{"--images", "2000", "500", "--junk", "63000"} << int(Reader::Outcome::NothingTaken)
        << QImage() << overall - 100 << overall + 2000;
}

void TestX11Reader::scaledBounds()
{
    QFETCH(QStringList, args);
    QFETCH(int, outcome);
    QFETCH(QImage, expected);
    QFETCH(qint64, atLeastMs);
    QFETCH(qint64, withinMs);

    m_owner = Owner::fixture(args, {encode(alphaPicture(), "png"), encode(opaquePicture(53, 29, 0), "bmp"),
                                    writeBmp(alphaPicture()), "no picture"});
    QVERIFY(m_owner->ready());
    Reader reader;
    const Read read = readWith(reader, kScaled);
    qInfo("ended after %lld ms", read.ms);
    QCOMPARE(read.error, QString());
    QCOMPARE(int(read.outcome), outcome);
    QVERIFY2(read.ms >= atLeastMs && read.ms < withinMs, qPrintable(QString::number(read.ms)));
    if (!expected.isNull())
        QCOMPARE(read.image.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
}

// Whatever the reader waits on, the window's idle function keeps running,
// and it ends the read at once when it says so.
void TestX11Reader::idleRunsAndGivesUp_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("owner lists nothing") << QStringList{"--silent"};
    QTest::newRow("owner encodes, blocked") << QStringList{"--offer", "image/png", "5000", "block", "@0"};
    QTest::newRow("png trickles") << QStringList{"--offer", "image/png", "100", "trickle", "@0"};
    QTest::newRow("one-byte pieces as fast as they are taken")
        << QStringList{"--offer", "image/png", "0", "trickle", "@1"};
}

void TestX11Reader::idleRunsAndGivesUp()
{
    QFETCH(QStringList, args);
    m_owner = Owner::fixture(args, {encode(alphaPicture(), "png"), encode(noiseWithAlpha(200, 200), "png")});
    QVERIFY(m_owner->ready());

    // Before the owner's time to list its formats is up.
    constexpr qint64 kGiveUpAtMs = 600;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 widestGap = 0;
    const auto idle = [&] {
        widestGap = std::max(widestGap, clock.elapsed() - last);
        last = clock.elapsed();
        return clock.elapsed() < kGiveUpAtMs;
    };
    Reader reader;
    const Read read = readWith(reader, kScaled, qint64(1) << 30, idle);
    qInfo("widest gap between idle calls %lld ms, ended %lld ms after giving up", widestGap, read.ms - kGiveUpAtMs);
    QCOMPARE(read.error, QString());
    QCOMPARE(int(read.outcome), int(Reader::Outcome::GivenUp));
    QVERIFY2(read.ms < kGiveUpAtMs + 500, qPrintable(QString::number(read.ms)));
    QVERIFY2(widestGap < 500, qPrintable(QString::number(widestGap)));

    // The next read, from an owner that answers, is not disturbed by what
    // the one given up left behind.
    m_owner = Owner::fixture({"--offer", "image/png", "0", "block", "@0"}, {encode(alphaPicture(), "png")});
    QVERIFY(m_owner->ready());
    const Read next = readWith(reader, kScaled);
    QCOMPARE(int(next.outcome), int(Reader::Outcome::Accepted));
    QCOMPARE(next.image.convertToFormat(QImage::Format_ARGB32), alphaPicture());
}

// Transfers in pieces that would hold more than the read's budget: the read
// drops each at once, never holding more than the budget, and fails with
// "Out of memory" when nothing else came.
void TestX11Reader::hostileTransferHeldWithinBudget_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<QString>("error");
    QTest::addColumn<qint64>("withinMs");

    // 4 GB announced, 256 KiB pieces as fast as they are taken.
    QTest::newRow("announces 4 GB and floods")
        << QStringList{"--offer", "image/png", "0", "flood", "@0"} << qint64(64) << QStringLiteral("Out of memory")
        << qint64(3000);
    // The stalled PNG's bytes are still held when the BMP comes: each fits,
    // both do not.
    QTest::newRow("two formats, each within the budget, together beyond it")
        << QStringList{"--offer", "image/png", "0", "stall", "@1", "--offer", "image/bmp", "0", "pieces", "@1"}
        << qint64(3) << QStringLiteral("Out of memory") << qint64(kScaled.stallMs + 3000);
    QTest::newRow("the same within the budget")
        << QStringList{"--offer", "image/png", "0", "stall", "@1", "--offer", "image/bmp", "0", "pieces", "@1"}
        << qint64(6) << QString() << qint64(kScaled.stallMs + 3000);
}

void TestX11Reader::hostileTransferHeldWithinBudget()
{
    QFETCH(QStringList, args);
    QFETCH(qint64, budget);
    QFETCH(QString, error);
    QFETCH(qint64, withinMs);
    budget <<= 20;

    // 2.8 MB of BMP whose header carries an alpha mask: it need not wait for
    // the stalled PNG.
    const QImage picture = opaquePicture(1000, 700, 5);
    m_owner = Owner::fixture(args, {"unused", writeBmp(picture.convertToFormat(QImage::Format_ARGB32))});
    QVERIFY(m_owner->ready());
    Reader reader;
    resetPeakResident();
    const qint64 before = peakResident();
    const Read read = readWith(reader, kScaled, budget);
    const qint64 grown = peakResident() - before;
    qInfo("ended after %lld ms, the process grew by %lld MB", read.ms, grown >> 20);
    QCOMPARE(read.error, error);
    QVERIFY2(read.ms < withinMs, qPrintable(QString::number(read.ms)));
    if (error.isEmpty())
        QCOMPARE(read.image.convertToFormat(QImage::Format_RGB32), picture);
    else
        QVERIFY2(before < 0 || grown < budget, qPrintable(QString::number(grown)));
}

// Starts the program and finds its window.
void TestX11Reader::startProgram(QProcess &app, QString &id)
{
    app.start(QStringLiteral(KOLVATRA_EXE), QStringList());
    QStringList found;
    QVERIFY(QTest::qWaitFor([&] { return !(found = Desktop::windows(QStringLiteral("Kolvatra 1.0"))).isEmpty(); },
                            15000));
    id = found.first();
}

// Starts the program and pastes q into slot B, so that the main view shows it.
void TestX11Reader::startShowingB(QProcess &app, const QImage &q, QString &id, QPoint &origin)
{
    startProgram(app, id);
    if (QTest::currentTestFailed())
        return;
    origin = Desktop::clientRect(id).topLeft();

    m_xclip = OtherProgram::ClipboardOwner::xclip(QStringLiteral("image/png"), encode(q, "png"));
    QVERIFY(m_xclip->ready());
    QVERIFY(Desktop::pressUntil(id, QStringLiteral("b"), [&] { return shows(origin, q); }, 2000));
}

// Starts the program unless it runs, and begins a Paste A that waits on an
// owner that never answers its picture.
void TestX11Reader::startWaiting(QProcess &app, QString &id)
{
    m_owner = Owner::fixture({"--offer", "image/png", "0", "never", "@0"}, {"never sent"});
    QVERIFY(m_owner->ready());
    if (app.state() == QProcess::NotRunning)
        startProgram(app, id);
    if (QTest::currentTestFailed())
        return;
    Desktop::press(id, QStringLiteral("a"));
    QVERIFY(m_owner->waitUntilAsked(QStringLiteral("image/png")));
}

// Escape ends the wait at once, with no box and slot A as it was; the keys
// that follow act at once.
void TestX11Reader::escapeGivesUpAWait()
{
    const QImage q = TestPictures::solid(40, 30, qRgb(20, 20, 220));
    QProcess app;
    QString id;
    QPoint origin;
    startShowingB(app, q, id, origin);
    if (QTest::currentTestFailed())
        return;
    startWaiting(app, id);
    if (QTest::currentTestFailed())
        return;

    Desktop::keys(QStringLiteral("Escape"));
    // Swap shows slot A, still empty, long before the owner's bound.
    Desktop::keys(QStringLiteral("s"));
    QVERIFY(QTest::qWaitFor([&] { return !shows(origin, q); }, 3000));
    QTest::qWait(500);
    QVERIFY(Desktop::windows(QStringLiteral("Kolvatra")).isEmpty());
    Desktop::press(id, QStringLiteral("s"));
    QVERIFY(QTest::qWaitFor([&] { return shows(origin, q); }, 3000));

    app.kill();
    app.waitForFinished();
}

// The end of the program during a wait: it ends at once, as it would
// without the wait.
void TestX11Reader::endsDuringAWait_data()
{
    QTest::addColumn<bool>("byClose"); // else by SIGTERM
    QTest::newRow("SIGTERM") << false;
    QTest::newRow("window closed") << true;
}

void TestX11Reader::endsDuringAWait()
{
    QFETCH(bool, byClose);
    QProcess app;
    QString id;
    startWaiting(app, id);
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(500); // well inside the wait, busy cursor and all

    QElapsedTimer timer;
    timer.start();
    if (byClose)
        OtherProgram::run(QStringLiteral("wmctrl"), {"-i", "-c", id});
    else
        ::kill(pid_t(app.processId()), SIGTERM);
    const bool ended = app.waitForFinished(10000);
    qInfo("ended %lld ms after the request", timer.elapsed());
    QVERIFY(ended);
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
}

// A window mapped over the program and taken away again during a wait: the
// program paints the uncovered area while it still waits.
void TestX11Reader::repaintsDuringAWait()
{
    const QImage q = TestPictures::solid(40, 30, qRgb(20, 20, 220));
    QProcess app;
    QString id;
    QPoint origin;
    startShowingB(app, q, id, origin);
    if (QTest::currentTestFailed())
        return;
    startWaiting(app, id);
    if (QTest::currentTestFailed())
        return;

    QImage green(q.size(), QImage::Format_RGB32);
    green.fill(Qt::green);
    {
        Cover cover;
        cover.setFlags(Qt::BypassWindowManagerHint | Qt::FramelessWindowHint);
        cover.setGeometry(QRect(origin - QPoint(10, 10), QSize(200, 150)));
        cover.show();
        QVERIFY(QTest::qWaitFor([&] { return shows(origin, green); }, 5000));
    }
    QVERIFY(QTest::qWaitFor([&] { return shows(origin, q); }, 2000));
    // Still the same wait: the owner was asked once.
    QVERIFY(!m_owner->waitUntilAsked(QStringLiteral("image/png"), 100));

    app.kill();
    app.waitForFinished();
}

// Keys pressed while a paste waits on a slow owner take effect once the
// wait ends, in the order they were pressed.
void TestX11Reader::keysDuringAWaitAreKept()
{
    const QImage p = TestPictures::solid(40, 30, qRgb(220, 20, 20));
    const QImage q = TestPictures::solid(40, 30, qRgb(20, 20, 220));

    QProcess app;
    QString id;
    QPoint origin;
    startShowingB(app, q, id, origin);
    if (QTest::currentTestFailed())
        return;

    // Long enough for the Swap below to be pressed within the wait.
    m_owner = Owner::fixture({"--offer", "image/png", "1500", "block", "@0"}, {encode(p, "png")});
    QVERIFY(m_owner->ready());
    Desktop::press(id, QStringLiteral("a"));
    QVERIFY(m_owner->waitUntilAsked(QStringLiteral("image/png")));
    Desktop::keys(QStringLiteral("s"));

    // Paste A showed p, then the Swap pressed meanwhile went back to q.
    QVERIFY(QTest::qWaitFor([&] { return shows(origin, q); }, 15000));
    Desktop::press(id, QStringLiteral("s"));
    QVERIFY(QTest::qWaitFor([&] { return shows(origin, p); }, 5000));

    app.kill();
    app.waitForFinished();
}

// Keys pressed while a paste waits on an owner that never answers take effect
// before the error box opens, instead of being dropped for the blocked window.
void TestX11Reader::keysDuringAFailedWaitAreKept()
{
    const QImage q = TestPictures::solid(40, 30, qRgb(20, 20, 220));

    QProcess app;
    QString id;
    QPoint origin;
    startShowingB(app, q, id, origin);
    if (QTest::currentTestFailed())
        return;

    m_owner = Owner::fixture({"--silent"}, {});
    QVERIFY(m_owner->ready());
    Desktop::press(id, QStringLiteral("a"));
    Desktop::keys(QStringLiteral("s"));

    // The failed Paste A left slot A empty and the caption at "&Swap B"; the
    // Swap pressed meanwhile then shows the empty slot A.
    QStringList box;
    QVERIFY(QTest::qWaitFor([&] { return !(box = Desktop::windows(QStringLiteral("Kolvatra"))).isEmpty(); }, 15000));
    QVERIFY(!shows(origin, q));
    Desktop::press(box.first(), QStringLiteral("Return"));
    QVERIFY(QTest::qWaitFor([&] { return Desktop::windows(QStringLiteral("Kolvatra")).isEmpty(); }, 5000));
    QVERIFY(!shows(origin, q));

    app.kill();
    app.waitForFinished();
}

namespace {

using SampleImages::pngChunk;

// The PNG with chunks put in: `before` right after the header, `after`
// just before the end.
QByteArray withChunks(QByteArray png, const QByteArray &before, const QByteArray &after = {})
{
    png.insert(png.size() - 12, after);
    png.insert(8 + 25, before);
    return png;
}

QByteArray beBytes(std::initializer_list<quint32> values)
{
    QByteArray bytes;
    for (quint32 v : values) {
        const quint32 big = qToBigEndian(v);
        bytes.append(reinterpret_cast<const char *>(&big), 4);
    }
    return bytes;
}

} // namespace

// A PNG sent in pieces is decoded while it comes; whatever it holds, the
// paste gives exactly what the ordinary decoding makes of the whole bytes.
void TestX11Reader::piecesDecodedAsTheOrdinaryDecodingDoes_data()
{
    QTest::addColumn<QByteArray>("png");
    QTest::addColumn<bool>("streams"); // taken by the decoding in pieces itself

    // Several times what xclip sends at once (1 MB), so that it sends pieces.
    const QImage alpha = noiseWithAlpha(1600, 1200, 42);
    const QImage opaque = alpha.convertToFormat(QImage::Format_RGB32);
    const QByteArray rgba = encode(alpha, "png", 100);
    const QByteArray rgb = encode(opaque, "png", 100);
    QVERIFY(rgba.size() > 4 * 1024 * 1024 && rgb.size() > 4 * 1024 * 1024);

    QTest::newRow("rgba") << rgba << true;
    QTest::newRow("rgb") << rgb << true;
    QTest::newRow("gamma, chromaticities, text after the data")
        << withChunks(rgb,
                      pngChunk("gAMA", beBytes({45455})) +
                          pngChunk("cHRM", beBytes({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})),
                      pngChunk("tEXt", QByteArray("Comment\0made by a test", 22)))
        << true;
    QByteArray icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    QTest::newRow("icc profile")
        << withChunks(rgba, pngChunk("iCCP", QByteArray("test\0\0", 6) + qCompress(icc).mid(4))) << true;
    QTest::newRow("srgb") << withChunks(rgb, pngChunk("sRGB", QByteArray(1, '\0'))) << true;
    QTest::newRow("transparent colour") << withChunks(rgb, pngChunk("tRNS", QByteArray(6, '\0'))) << false;
    QByteArray badCrc = rgb;
    badCrc[badCrc.size() / 2] = char(badCrc[badCrc.size() / 2] ^ 0x55);
    QTest::newRow("damaged in the middle") << badCrc << true;
    QTest::newRow("no end chunk") << rgb.left(rgb.size() - 12) << true;
    QTest::newRow("cut short") << rgb.left(rgb.size() - 5000) << true;
}

void TestX11Reader::piecesDecodedAsTheOrdinaryDecodingDoes()
{
    QFETCH(QByteArray, png);
    QFETCH(bool, streams);
    const QImage expected = ImageDecoding::decode(png, QStringLiteral("image/png"));

    // The decoding in pieces takes the kinds it knows, and steps aside for
    // the rest, where the paste falls back on the ordinary decoding.
    PngStream stream(MemoryBudget::pictureBytes());
    for (qsizetype at = 0; at < png.size(); at += 1 << 20)
        stream.feed(png.constData() + at, std::min<qsizetype>(1 << 20, png.size() - at));
    const QImage streamed = stream.finish(QStringLiteral("image/png"));
    QCOMPARE(stream.decodedInPieces(), streams);
    QCOMPARE(streamed.isNull(), expected.isNull());
    if (!expected.isNull()) {
        QVERIFY(sameImage(streamed, expected));
        QCOMPARE(streamed.colorSpace(), expected.colorSpace());
        QCOMPARE(streamed.textKeys(), expected.textKeys());
    }

    m_xclip = OtherProgram::ClipboardOwner::xclip(QStringLiteral("image/png"), png);
    QVERIFY(m_xclip->ready());
    const Pasted pasted = paste();
    if (expected.isNull()) {
        QCOMPARE(pasted.error, kUnsupported);
        return;
    }
    QCOMPARE(pasted.error, QString());
    QVERIFY(sameImage(pasted.image, expected));
    QCOMPARE(pasted.image.colorSpace(), expected.colorSpace());
    QCOMPARE(pasted.image.dotsPerMeterX(), expected.dotsPerMeterX());
    QCOMPARE(pasted.image.dotsPerMeterY(), expected.dotsPerMeterY());
    QCOMPARE(pasted.image.offset(), expected.offset());
    QCOMPARE(pasted.image.textKeys(), expected.textKeys());
    for (const QString &key : expected.textKeys())
        QCOMPARE(pasted.image.text(key), expected.text(key));
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestX11Reader test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, TestSupport::testArguments(test, app.arguments()));
}

#include "tst_x11reader.moc"
