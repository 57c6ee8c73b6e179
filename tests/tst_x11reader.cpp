// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// Pasting from X11 owners that are slow, silent or hostile: the paste ends
// within its bound with the right picture or the right message. The owners
// are a small xcb program of our own (selectionowner) and xclip.

#include "controls/bitmap.h"
#include "clipboard/clipboard.h"
#include "base/exceptions.h"
#include "codecs/imagedecoding.h"
#include "codecs/pngstream.h"
#include "sampleimages.h"

#include <QBuffer>
#include <QColorSpace>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <optional>

#include <signal.h>

namespace {

// Generous: the bound a paste keeps is 9 s of waiting on the owner; this
// only has to tell "bounded" from "stuck for minutes".
constexpr qint64 kBoundMs = 15000;

QImage alphaPicture()
{
    QImage image(61, 37, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 4, y * 7, (x * y) & 0xff, (x * 13 + y * 5) & 0xff));
    return image;
}

QImage opaquePicture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 5 + seed) & 0xff, (y * 3) & 0xff, ((x + y) * 11 + seed) & 0xff));
    return image;
}

QImage noisePicture(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), width);
    return image;
}

QByteArray encode(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("cannot encode the fixture as %s", format);
    return bytes;
}

bool sameImage(const QImage &actual, const QImage &expected)
{
    if (actual.format() != expected.format() || actual.size() != expected.size()) {
        qWarning() << "got" << actual.format() << actual.size() << "expected" << expected.format()
                   << expected.size();
        return false;
    }
    return actual == expected;
}

// One other program holding the clipboard until it is dropped.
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

    static std::unique_ptr<Owner> xclip(const QString &type, const QByteArray &data)
    {
        auto owner = std::unique_ptr<Owner>(new Owner);
        owner->m_process.start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-t", type, "-i"});
        owner->m_process.write(data);
        owner->m_process.closeWriteChannel();
        while (owner->m_process.bytesToWrite() > 0 && owner->m_process.waitForBytesWritten(5000)) {
        }
        // xclip owns the clipboard once it lists the type to another reader.
        for (QDeadlineTimer deadline(15000); !owner->m_ready && !deadline.hasExpired();) {
            QProcess probe;
            probe.start(QStringLiteral("timeout"), {"2", "xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
            probe.waitForFinished(5000);
            owner->m_ready = probe.readAllStandardOutput().contains(type.toLatin1());
        }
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
    bool waitUntilAsked(const QString &type)
    {
        const QByteArray line = "asked " + type.toLatin1();
        for (QDeadlineTimer deadline(15000); !deadline.hasExpired();) {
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

QString run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QStringList windows(const QString &title)
{
    const QString out = run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^" + title + "$"});
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

void press(const QString &window, const QString &keys)
{
    run(QStringLiteral("xdotool"), {"windowactivate", "--sync", window});
    run(QStringLiteral("xdotool"), QStringList{"key"} + keys.split(QLatin1Char(' ')));
}

QPoint clientOrigin(const QString &id)
{
    const QString info = run(QStringLiteral("xwininfo"), {"-id", id});
    auto value = [&](const char *label) {
        const qsizetype at = info.indexOf(QLatin1String(label));
        return at < 0 ? -1 : info.mid(at + qsizetype(qstrlen(label))).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return QPoint(value("Absolute upper-left X:"), value("Absolute upper-left Y:"));
}

// Whether the main view's top left shows this picture.
bool shows(const QPoint &origin, const QImage &expected)
{
    const QImage grabbed = QGuiApplication::primaryScreen()
                               ->grabWindow(0, origin.x(), origin.y(), expected.width(), expected.height())
                               .toImage()
                               .convertToFormat(QImage::Format_RGB32);
    return grabbed == expected;
}

const QString kCannotOpen = QStringLiteral("Cannot open clipboard");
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
    void keysDuringAWaitAreKept();
    void keysDuringAFailedWaitAreKept();
    void piecesDecodedAsTheOrdinaryDecodingDoes_data();
    void piecesDecodedAsTheOrdinaryDecodingDoes();

private:
    void startShowingB(QProcess &app, const QImage &q, QString &id, QPoint &origin);

    std::unique_ptr<Owner> m_owner;
};

void TestX11Reader::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (run under x11-session.sh)");
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        QSKIP("needs xclip");
}

void TestX11Reader::cleanup()
{
    m_owner.reset();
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
    QTest::newRow("png slow, owner answers bmp meanwhile")
        << QStringList{"--offer", "image/png", "30000", "later", "@0", "--offer", "image/bmp", "0", "block", "@1"}
        << files << bmp << QString();
    QTest::newRow("png never answered")
        << QStringList{"--offer", "image/png", "0", "never", "@0", "--offer", "image/bmp", "0", "block", "@1"}
        << files << bmp << QString();
    QTest::newRow("png too slow for the bound, owner blocked")
        << QStringList{"--offer", "image/png", "20000", "block", "@0", "--offer", "image/bmp", "0", "block", "@1"}
        << files << QImage() << kCannotOpen;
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
    QTest::newRow("silent") << QStringList{"--silent", "--offer", "image/png", "0", "block", "@0"} << png
                            << kCannotOpen;
    QTest::newRow("65,000 targets, picture first")
        << QStringList{"--offer", "image/png", "0", "block", "@0", "--junk", "65000"} << png << QString();
    // 0.5 s each: asked one after another they would take 1000 s.
    QTest::newRow("2000 slow image formats among 65,000 targets")
        << QStringList{"--images", "2000", "500", "--junk", "63000"} << QList<QByteArray>() << kUnsupported;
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

// The owner answers the first PNG request after the paste that asked for
// it has moved on to the BMP and ended; that answer lands while the next
// paste waits for its own PNG, and must not be taken for it.
void TestX11Reader::lateAnswerNotTakenForTheNextRequest()
{
    const QImage first = opaquePicture(40, 30, 1);
    const QImage second = opaquePicture(40, 30, 2);
    const QImage bmp = opaquePicture(40, 30, 3);
    m_owner = Owner::fixture({"--offer", "image/png", "2500", "later", "@0,@1", "--offer", "image/bmp", "0",
                              "block", "@2,@3"},
                             {encode(first, "png"), encode(second, "png"), encode(bmp, "bmp"), "no picture"});
    QVERIFY(m_owner->ready());

    const Pasted fallback = paste();
    QCOMPARE(fallback.error, QString());
    QVERIFY(sameImage(fallback.image, bmp));

    const Pasted next = paste();
    QCOMPARE(next.error, QString());
    QVERIFY(sameImage(next.image, second));
}

// Beyond the server's largest request the owner sends the data in pieces.
void TestX11Reader::largeTransferIsExact()
{
    const QImage picture = noisePicture(3000, 2000);
    const QByteArray png = encode(picture, "png", 100);
    QVERIFY(png.size() > 16 * 1024 * 1024);
    m_owner = Owner::xclip(QStringLiteral("image/png"), png);
    QVERIFY(m_owner->ready());
    const Pasted pasted = paste();
    QCOMPARE(pasted.error, QString());
    QVERIFY(sameImage(pasted.image, picture));
}

// Starts the program and pastes q into slot B, so that the main view shows it.
void TestX11Reader::startShowingB(QProcess &app, const QImage &q, QString &id, QPoint &origin)
{
    app.start(QStringLiteral(KOLVATRA_EXE), QStringList());
    QStringList found;
    for (QDeadlineTimer deadline(15000); found.isEmpty() && !deadline.hasExpired(); QTest::qWait(50))
        found = windows(QStringLiteral("Kolvatra 1.0"));
    QVERIFY(!found.isEmpty());
    id = found.first();
    origin = clientOrigin(id);

    m_owner = Owner::xclip(QStringLiteral("image/png"), encode(q, "png"));
    QVERIFY(m_owner->ready());
    bool pastedB = false;
    for (int attempt = 0; attempt < 5 && !pastedB; ++attempt) {
        press(id, QStringLiteral("b"));
        pastedB = QTest::qWaitFor([&] { return shows(origin, q); }, 2000);
    }
    QVERIFY(pastedB);
}

// Keys pressed while a paste waits on a slow owner take effect once the
// wait ends, in the order they were pressed.
void TestX11Reader::keysDuringAWaitAreKept()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("needs xdotool");

    QImage p(40, 30, QImage::Format_RGB32);
    p.fill(qRgb(220, 20, 20));
    QImage q(40, 30, QImage::Format_RGB32);
    q.fill(qRgb(20, 20, 220));

    QProcess app;
    QString id;
    QPoint origin;
    startShowingB(app, q, id, origin);
    if (QTest::currentTestFailed())
        return;

    m_owner = Owner::fixture({"--offer", "image/png", "3000", "block", "@0"}, {encode(p, "png")});
    QVERIFY(m_owner->ready());
    press(id, QStringLiteral("a"));
    QVERIFY(m_owner->waitUntilAsked(QStringLiteral("image/png")));
    run(QStringLiteral("xdotool"), {"key", "s"});

    // Paste A showed p, then the Swap pressed meanwhile went back to q.
    QVERIFY(QTest::qWaitFor([&] { return shows(origin, q); }, 15000));
    press(id, QStringLiteral("s"));
    QVERIFY(QTest::qWaitFor([&] { return shows(origin, p); }, 5000));

    app.kill();
    app.waitForFinished();
}

// Keys pressed while a paste waits on an owner that never answers take effect
// before the error box opens, instead of being dropped for the blocked window.
void TestX11Reader::keysDuringAFailedWaitAreKept()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("needs xdotool");

    QImage q(40, 30, QImage::Format_RGB32);
    q.fill(qRgb(20, 20, 220));

    QProcess app;
    QString id;
    QPoint origin;
    startShowingB(app, q, id, origin);
    if (QTest::currentTestFailed())
        return;

    m_owner = Owner::fixture({"--silent"}, {});
    QVERIFY(m_owner->ready());
    press(id, QStringLiteral("a"));
    run(QStringLiteral("xdotool"), {"key", "s"});

    // The failed Paste A left slot A empty and the caption at "&Swap B"; the
    // Swap pressed meanwhile then shows the empty slot A.
    QStringList box;
    QVERIFY(QTest::qWaitFor([&] { return !(box = windows(QStringLiteral("Kolvatra"))).isEmpty(); }, 15000));
    QVERIFY(!shows(origin, q));
    press(box.first(), QStringLiteral("Return"));
    QVERIFY(QTest::qWaitFor([&] { return windows(QStringLiteral("Kolvatra")).isEmpty(); }, 5000));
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
    const QImage alpha = noisePicture(1600, 1200);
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
    QTest::newRow("damaged in the middle") << badCrc << false;
    QTest::newRow("no end chunk") << rgb.left(rgb.size() - 12) << false;
    QTest::newRow("cut short") << rgb.left(rgb.size() - 5000) << false;
}

void TestX11Reader::piecesDecodedAsTheOrdinaryDecodingDoes()
{
    QFETCH(QByteArray, png);
    QFETCH(bool, streams);
    const QImage expected = ImageDecoding::decode(png, QStringLiteral("image/png"));

    // The decoding in pieces takes the kinds it knows, and steps aside for
    // the rest, where the paste falls back on the ordinary decoding.
    PngStream stream;
    for (qsizetype at = 0; at < png.size(); at += 1 << 20)
        stream.feed(png.constData() + at, std::min<qsizetype>(1 << 20, png.size() - at));
    const QImage streamed = stream.finish(png);
    QCOMPARE(!streamed.isNull(), streams);
    if (streams) {
        QVERIFY(sameImage(streamed, expected));
        QCOMPARE(streamed.colorSpace(), expected.colorSpace());
        QCOMPARE(streamed.textKeys(), expected.textKeys());
    }

    m_owner = Owner::xclip(QStringLiteral("image/png"), png);
    QVERIFY(m_owner->ready());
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
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11reader.moc"
