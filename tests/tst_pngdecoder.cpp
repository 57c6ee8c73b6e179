// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// The fast PNG decoding against Qt's own PNG reader on the same bytes: the
// same picture to the last pixel, pixel format and colour table, the same
// refusals, whatever the pieces the bytes come in.

#include "codecs/imagedecoding.h"
#include "codecs/memorybudget.h"
#include "codecs/pngdecoder.h"
#include "codecs/pngstream.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <zlib.h>

#include <functional>

namespace {

// PNG stores its integers with the high byte first. Signed fields go through here too, cast by the
// caller: -3 becomes ff ff ff fd.
QByteArray be32(quint32 value)
{
    QByteArray b(4, '\0');
    qToBigEndian(value, b.data());
    return b;
}

// Frames data as a PNG chunk: length, type, data, checksum. The length counts the data alone while
// the checksum covers type and data, so an empty chunk takes 12 bytes. Since the checksum is
// computed afresh, the tests can damage content and still get a chunk that is valid as such.
QByteArray chunk(const char *type, const QByteArray &data)
{
    // Exactly four bytes are read from type, whatever its length, so a shorter string must not be
    // passed.
    QByteArray body = QByteArray(type, 4) + data;
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    return be32(quint32(data.size())) + body + be32(crc);
}

// Takes the left, upper and upper-left bytes and picks the one nearest to a + b - c. With 10, 20
// and 15 the estimate is 15 and c wins. Ties go to a, then b; another order would give rows that a
// reader undoes wrongly.
int paethPredictor(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A PNG made sample by sample, so that every kind, filter and damage can be
// had: `sample(x, y, channel)` gives the values (of `depth` bits), rows take
// the five filter types in turn, the data is split into IDAT chunks of
// `idatBytes`.
struct PngShape
{
    int width = 37, height = 23;
    // The colour type indexes the channel table in makePng, so only 0, 2, 3, 4 and 6 give a usable
    // picture.
    int colourType = 2, depth = 8;
    bool interlaced = false;
    QByteArray before; // chunks between the header and the image data
    QByteArray after;  // chunks between the image data and the end
    // Has to be positive, because the loop that splits the data advances by it.
    int idatBytes = 997;
    int level = 6;
    // Must be set before makePng runs, as calling an empty std::function throws; shape() puts
    // noise here. Surplus high bits are masked off.
    std::function<int(int x, int y, int channel)> sample;
    // The inflated data as written, to be damaged before compression.
    std::function<void(QByteArray &)> alterRaw;
};

// Builds the rows of each pass, filters them, compresses the lot as one zlib stream and wraps it
// in chunks. alterRaw comes in between filtering and compression, so its damage lies under correct
// checksums and reaches the code that reads rows.
QByteArray makePng(const PngShape &shape)
{
    // Indexed by colour type; the zeros at 1 and 5 stand for types that PNG does not define.
    static const int channelsOf[] = {1, 0, 3, 1, 2, 0, 4};
    const int channels = channelsOf[shape.colourType];
    const int bits = channels * shape.depth;
    // Filters look back by whole bytes, at least one: 8-bit rgb looks back 3, and 1-bit grey,
    // where 1 / 8 is 0, looks back 1.
    const int bpp = std::max(1, bits / 8);
    struct Pass
    {
        int x0, y0, dx, dy;
    };
    // Start column, start row and steps of the seven Adam7 passes, in the order the format
    // prescribes. A picture that is not interlaced is one pass over everything, so both kinds
    // share the loop below.
    const QList<Pass> passes = shape.interlaced ? QList<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                               : QList<Pass>{{0, 0, 1, 1}};
    QByteArray raw;
    int rowNumber = 0;
    for (const Pass &pass : passes) {
        // Rounds up to count the pixels the pass touches. Width 37 in the second pass gives (37 -
        // 4 + 7) / 8 = 5, the columns 4, 12, 20, 28 and 36.
        const int w = (shape.width - pass.x0 + pass.dx - 1) / pass.dx;
        const int h = (shape.height - pass.y0 + pass.dy - 1) / pass.dy;
        // A pass without pixels adds nothing to the data, not even filter bytes. Width 1 gives (1
        // - 4 + 7) / 8 = 0 in the second pass.
        if (w <= 0 || h <= 0)
            continue;
        // Rows start on a byte boundary: 37 pixels of 1 bit take 5 bytes, the last one partly
        // unused.
        const int rowBytes = (w * bits + 7) / 8;
        // The row above the first one counts as zeros, and that starts over with each pass.
        QByteArray prev(rowBytes, '\0');
        for (int r = 0; r < h; ++r) {
            QByteArray row(rowBytes, '\0');
            for (int i = 0; i < w; ++i) {
                for (int c = 0; c < channels; ++c) {
                    const int v =
                        shape.sample(pass.x0 + i * pass.dx, pass.y0 + r * pass.dy, c) & ((1 << shape.depth) - 1);
                    if (shape.depth == 16) {
                        row[(i * channels + c) * 2] = char(v >> 8);
                        row[(i * channels + c) * 2 + 1] = char(v);
                    } else if (shape.depth == 8) {
                        row[i * channels + c] = char(v);
                    } else {
                        // The leftmost pixel goes into the high bits: at depth 2 the second pixel
                        // has bit 2 and is shifted by 8 - 2 - 2 = 4. The channel plays no part in
                        // the position, so depths below 8 work for one channel only.
                        const int bit = i * shape.depth;
                        row[bit / 8] = char(uchar(row[bit / 8]) | (v << (8 - shape.depth - bit % 8)));
                    }
                }
            }
            // The counter runs on across passes, so that even the short passes of an interlaced
            // picture do not all begin with filter 0.
            const int filter = rowNumber++ % 5;
            QByteArray out(rowBytes, '\0');
            for (int i = 0; i < rowBytes; ++i) {
                // Prediction uses the bytes before filtering, from row and prev, not those in out,
                // because a reader has restored these same bytes by the time it needs them.
                const int a = i >= bpp ? uchar(row[i - bpp]) : 0, b = uchar(prev[i]);
                const int c = i >= bpp ? uchar(prev[i - bpp]) : 0;
                const int predicted = filter == 1   ? a
                                      : filter == 2 ? b
                                      : filter == 3 ? (a + b) / 2
                                      : filter == 4 ? paethPredictor(a, b, c)
                                                    : 0;
                // The difference wraps at 256: 10 with a prediction of 20 is stored as 246, and
                // adding 20 back gives 10 again.
                out[i] = char(uchar(row[i]) - predicted);
            }
            raw += char(filter) + out;
            prev = row;
        }
    }
    if (shape.alterRaw)
        shape.alterRaw(raw);
    // zlib needs room for the worst case up front; compress2 puts the real length into size, and
    // the buffer is cut to that afterwards.
    QByteArray packed(int(compressBound(uLong(raw.size()))), '\0');
    uLongf size = uLongf(packed.size());
    compress2(reinterpret_cast<Bytef *>(packed.data()), &size, reinterpret_cast<const Bytef *>(raw.constData()),
              uLong(raw.size()), shape.level);
    packed.resize(qsizetype(size));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // 13 bytes of header. The two zeros are the compression and filter methods, the last byte is
    // the interlacing. With the signature before it, this chunk fills bytes 8 to 32, and the
    // damage rows count on those positions.
    png += chunk("IHDR", be32(quint32(shape.width)) + be32(quint32(shape.height)) + char(shape.depth) +
                             char(shape.colourType) + QByteArray(2, '\0') + char(shape.interlaced ? 1 : 0));
    png += shape.before;
    // mid() stops at the end of the data, so the last chunk is simply shorter. Cuts fall anywhere
    // in the zlib stream, which a reader must treat as continuous across chunks.
    for (qsizetype at = 0; at < packed.size(); at += shape.idatBytes)
        png += chunk("IDAT", packed.mid(at, shape.idatBytes));
    png += shape.after;
    png += chunk("IEND", {});
    return png;
}

// Depends on its arguments alone, so a failing picture can be made again. Values can exceed 8
// bits; makePng and qRgb each mask them to what they store.
int noise(int x, int y, int c)
{
    // Smooth where it can be predicted, with grain: every filter does work.
    const quint32 h = quint32(x) * 374761393u + quint32(y) * 668265263u + quint32(c) * 1274126177u;
    return (x * 3 + y * 5 + c * 40 + int((h ^ (h >> 13)) % 23)) & 0xffff;
}

// Entries differ through simple products that wrap at 256: entry 1 is 37, 244, 1 and entry 7 is 3,
// 178, 49.
QByteArray palette(int entries)
{
    QByteArray p;
    for (int i = 0; i < entries; ++i)
        p.append(char(i * 37)).append(char(255 - i * 11)).append(char(i * i));
    return chunk("PLTE", p);
}

// The reference result. The format is named, so the reader is the PNG one whatever the bytes look
// like, and a failed read gives a null image even if some rows had been filled.
QImage qtDecodes(const QByteArray &png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QImage image;
    return reader.read(&image) ? image : QImage();
}

// Feeds the bytes in pieces of the given size, which must be positive, and stops when the decoder
// refuses one. finish() is called either way, since it is what tells a refusal (null) from a
// picture.
QImage fastDecodes(const QByteArray &png, qsizetype piece, bool *started = nullptr)
{
    PngDecoder decoder(MemoryBudget::pictureBytes());
    for (qsizetype at = 0; at < png.size(); at += piece)
        if (!decoder.feed(png.constData() + at, std::min(piece, png.size() - at)))
            break;
    // Asked before finish(), so it reports the state that feeding alone led to.
    if (started)
        *started = decoder.started();
    return decoder.finish();
}

// The first row that differs, for the message; -1 when none does.
int firstDifferingRow(const QImage &a, const QImage &b)
{
    // pixelIndex only works for images with a colour table or 1-bit pixels. It compares single
    // pixels, so unused bits at the end of a row do not count.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixelIndex(x, y) != b.pixelIndex(x, y))
                return y;
    return -1;
}

// The order matters: pixels can be compared row by row only once format and size agree. Two null
// images count as the same, which is how a shared refusal passes. Most mismatches print a warning
// first, as the caller sees just a bool.
bool sameDecoding(const QImage &fast, const QImage &qt)
{
    if (fast.isNull() != qt.isNull()) {
        qWarning("fast %s, Qt's reader %s", fast.isNull() ? "null" : "a picture", qt.isNull() ? "null" : "a picture");
        return false;
    }
    if (qt.isNull())
        return true;
    if (fast.format() != qt.format() || fast.size() != qt.size() || fast.colorTable() != qt.colorTable()) {
        qWarning() << "fast" << fast.format() << fast.size() << fast.colorCount() << "Qt" << qt.format() << qt.size()
                   << qt.colorCount();
        return false;
    }
    if (fast != qt) {
        // Below 8 bits per pixel the byte comparison that follows leaves out a partly filled last
        // byte; 19 pixels of 1 bit are compared over 2 bytes, or 16 pixels. This search covers the
        // rest.
        if (qt.depth() < 8)
            qWarning("first differing row %d", firstDifferingRow(fast, qt));
        // Compares the bytes that hold pixels, not the padding that aligns each scan line.
        for (int y = 0; y < qt.height(); ++y)
            if (std::memcmp(fast.constScanLine(y), qt.constScanLine(y), size_t(qt.width() * qt.depth() / 8)) != 0) {
                qWarning("first differing row %d", y);
                break;
            }
        return false;
    }
    // Checked apart from the pixels so that the warning names the right cause. A paste should
    // carry colour space, resolution, offset and texts just as Qt's reader delivers them.
    if (fast.colorSpace() != qt.colorSpace() || fast.textKeys() != qt.textKeys() ||
        fast.dotsPerMeterX() != qt.dotsPerMeterX() || fast.dotsPerMeterY() != qt.dotsPerMeterY() ||
        fast.offset() != qt.offset()) {
        qWarning("metadata differs");
        return false;
    }
    for (const QString &key : qt.textKeys())
        if (fast.text(key) != qt.text(key))
            return false;
    return true;
}

// A PngShape ready for makePng, filled with noise. Callers that assign before afterwards also drop
// the palette set here, and must supply one again for colour type 3.
PngShape shape(int colourType, int depth, int width = 37, int height = 23, bool interlaced = false)
{
    PngShape s;
    s.colourType = colourType;
    s.depth = depth;
    s.width = width;
    s.height = height;
    s.interlaced = interlaced;
    s.sample = noise;
    // An 8-bit palette gets 200 entries instead of 256, so the noise also yields indexes past its
    // end; smaller depths get a full one, 16 entries for 4 bits.
    if (colourType == 3)
        s.before = palette(1 << std::min(depth, 8) > 200 ? 200 : 1 << depth);
    return s;
}

} // namespace

// Compares three ways of decoding the same bytes: PngDecoder fed directly, PngStream with its
// fall-back, and ImageDecoding::decode, which takes the whole data at once. The expected picture
// is computed during the test, from Qt's reader or from the ordinary decoding, so the tables hold
// only input bytes and which path should have been taken.
class TestPngDecoder : public QObject
{
    Q_OBJECT

private slots:
    void sameAsQtsReader_data();
    void sameAsQtsReader();
    void damageAsQtsReaderSeesIt_data();
    void damageAsQtsReaderSeesIt();
    void streamFallsBackOnTheOrdinaryDecoding_data();
    void streamFallsBackOnTheOrdinaryDecoding();
    void tooLargeIsLeftToTheOrdinaryDecoding();
};

void TestPngDecoder::sameAsQtsReader_data()
{
    QTest::addColumn<QByteArray>("png");
    QTest::addColumn<bool>("fast"); // taken by the fast decoding, not given up on

    struct Kind
    {
        const char *name;
        int colourType, depth;
    };
    const Kind kinds[] = {{"grey 8", 0, 8},    {"grey 1", 0, 1},    {"grey 2", 0, 2},    {"grey 4", 0, 4},
                          {"palette 1", 3, 1}, {"palette 2", 3, 2}, {"palette 4", 3, 4}, {"palette 8", 3, 8},
                          {"rgb", 2, 8},       {"rgba", 6, 8},      {"grey alpha", 4, 8}};
    // Each kind is made with and without interlacing and in five sizes, so one entry added to the
    // table brings ten rows.
    for (const Kind &kind : kinds) {
        for (bool interlaced : {false, true}) {
            // Odd widths that leave a byte half used, and sizes where some
            // passes of the interlacing are empty.
            for (QSize size : {QSize(37, 23), QSize(1, 1), QSize(3, 1), QSize(1, 9), QSize(5, 3)}) {
                const QByteArray name = QByteArray(kind.name) + (interlaced ? " interlaced " : " ") +
                                        QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
                QTest::newRow(name.constData())
                    << makePng(shape(kind.colourType, kind.depth, size.width(), size.height(), interlaced)) << true;
            }
        }
    }
    // Rows in several hand-over blocks, and in one chunk or many.
    for (int type : {2, 6}) {
        PngShape wide = shape(type, 8, 3001, 97);
        // Larger than the compressed data can get here, so that a single IDAT chunk holds
        // everything.
        wide.idatBytes = 1 << 30;
        QTest::newRow(type == 2 ? "rgb wide, one chunk" : "rgba wide, one chunk") << makePng(wide) << true;
        wide.interlaced = true;
        wide.idatBytes = 8192;
        QTest::newRow(type == 2 ? "rgb wide interlaced" : "rgba wide interlaced") << makePng(wide) << true;
    }
    PngShape flat = shape(2, 8, 2000, 300);
    // Boxes of 100 by 50 pixels with values 0, 100 or 200. Long equal runs compress into long back
    // references, which noise hardly produces.
    flat.sample = [](int x, int y, int c) { return (x / 100 + y / 50 + c) % 3 * 100; };
    flat.level = 9;
    QTest::newRow("rgb flat boxes, long matches") << makePng(flat) << true;

    // Transparency: a grey level, palette entries; indexes beyond the palette.
    PngShape grey = shape(0, 8);
    // For grey pictures tRNS holds one 16-bit level, here 0x0030 or 48. The explicit length is
    // needed because the first byte is zero and would end a C string.
    grey.before = chunk("tRNS", QByteArray("\0\x30", 2));
    QTest::newRow("grey 8 with a transparent level") << makePng(grey) << true;
    PngShape mono = shape(0, 1, 19, 5, true);
    mono.before = chunk("tRNS", QByteArray("\0\1", 2));
    QTest::newRow("grey 1 with transparent white") << makePng(mono) << true;
    PngShape alphaPalette = shape(3, 8);
    // Five alpha values for 200 entries; the entries after the fifth are opaque.
    alphaPalette.before = palette(200) + chunk("tRNS", QByteArray("\0\x40\x80\xff\x10", 5));
    QTest::newRow("palette with tRNS") << makePng(alphaPalette) << true;
    PngShape shortPalette = shape(3, 4, 33, 7, true);
    // Indexes of 4 bits reach 15 while only 0 to 4 have a colour. The fast decoding has to end up
    // with the same colour table and pixels as Qt's reader, not just avoid failing.
    shortPalette.before = palette(5);
    QTest::newRow("indexes beyond a short palette") << makePng(shortPalette) << true;
    PngShape shortPalette8 = shape(3, 8);
    shortPalette8.before = palette(3);
    QTest::newRow("8-bit indexes beyond a short palette") << makePng(shortPalette8) << true;

    // Metadata, before and after the image data.
    PngShape meta = shape(6, 8);
    // gAMA and cHRM hold values times 100000, so 45455 is 0.45455 and 31270 is 0.3127. The two
    // resolutions differ, which shows up an exchange of x and y, and so do the offsets, one of
    // them negative.
    meta.before = chunk("gAMA", be32(45455)) +
                  chunk("cHRM", be32(31270) + be32(32900) + be32(64000) + be32(33000) + be32(30000) + be32(60000) +
                                    be32(15000) + be32(6000)) +
                  chunk("pHYs", be32(3780) + be32(2835) + QByteArray(1, '\1')) +
                  chunk("oFFs", be32(7) + be32(quint32(-3)) + QByteArray(1, '\0')) +
                  chunk("tEXt", QByteArray("Title\0before", 12));
    // Found only if decoding reads on after the last row instead of stopping once the pixels are
    // complete.
    meta.after = chunk("tEXt", QByteArray("Comment\0after the data", 22));
    QTest::newRow("gamma, chromaticities, resolution, offset, texts") << makePng(meta) << true;
    PngShape icc = shape(2, 8, 37, 23, true);
    const QByteArray profile = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    // An iCCP chunk is a name, a zero, a compression method of 0 and a zlib stream. qCompress puts
    // its own 4-byte length in front of the stream, and mid(4) removes it.
    icc.before = chunk("iCCP", QByteArray("P3\0\0", 4) + qCompress(profile).mid(4)) + chunk("sRGB", QByteArray(1, 0));
    QTest::newRow("icc profile beside srgb") << makePng(icc) << true;
    PngShape badAncillary = shape(2, 8);
    QByteArray text = chunk("tEXt", QByteArray("Title\0x", 7));
    // The last byte belongs to the checksum, so the text itself is intact. A bad ancillary chunk
    // must not cost the picture: the row still expects one from the fast decoding.
    text[text.size() - 1] = char(text[text.size() - 1] ^ 1);
    badAncillary.after = text;
    QTest::newRow("ancillary chunk with a bad checksum") << makePng(badAncillary) << true;

    // Left to the ordinary decoding.
    QTest::newRow("grey 16") << makePng(shape(0, 16)) << false;
    QTest::newRow("rgb 16") << makePng(shape(2, 16)) << false;
    QTest::newRow("rgba 16 interlaced") << makePng(shape(6, 16, 37, 23, true)) << false;
    PngShape keyed = shape(2, 8);
    // For rgb the chunk holds three 16-bit samples, here 1, 2 and 3, naming a single colour as
    // transparent.
    keyed.before = chunk("tRNS", QByteArray("\0\1\0\2\0\3", 6));
    QTest::newRow("rgb with a transparent colour") << makePng(keyed) << false;

    // Qt's own encodings, as another program would put them.
    QImage photo(301, 203, QImage::Format_ARGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgba(noise(x, y, 0), noise(x, y, 1), noise(x, y, 2), (x * y) & 0xff));
    // Each format makes Qt's writer choose its own colour type and depth, with its own filters and
    // chunks, so the decoder is not tested on makePng's habits alone.
    for (QImage::Format format : {QImage::Format_ARGB32, QImage::Format_RGB32, QImage::Format_Grayscale8,
                                  QImage::Format_Indexed8, QImage::Format_Mono}) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "png").write(photo.convertToFormat(format));
        QTest::newRow(qPrintable(QStringLiteral("written by Qt, format %1").arg(int(format)))) << buffer.data() << true;
    }
}

void TestPngDecoder::sameAsQtsReader()
{
    QFETCH(QByteArray, png);
    QFETCH(bool, fast);
    const QImage expected = qtDecodes(png);
    // Guards the table: without a picture from Qt's reader, a row meant to decode could pass as a
    // shared refusal.
    QVERIFY(!expected.isNull());
    // Whole, and in pieces that cut every field and chunk somewhere.
    for (qsizetype piece : {png.size(), qsizetype(4093), qsizetype(7), qsizetype(1)}) {
        if (piece < 100 && png.size() > 20000)
            continue; // cut everywhere already by the small pictures

        bool started = false;
        const QImage decoded = fastDecodes(png, piece, &started);
        // Without this check a row could pass unnoticed on the wrong path, as the ordinary
        // decoding gives the right picture too.
        QCOMPARE(started, fast);
        if (fast)
            QVERIFY2(sameDecoding(decoded, expected), qPrintable(QStringLiteral("pieces of %1").arg(piece)));
        else
            QVERIFY(decoded.isNull());
    }
    // The decoding a paste uses, fast or not.
    QVERIFY(sameDecoding(ImageDecoding::decode(png, QStringLiteral("image/png")), expected));
}

void TestPngDecoder::damageAsQtsReaderSeesIt_data()
{
    QTest::addColumn<QByteArray>("png");

    const QByteArray good = makePng(shape(2, 8, 301, 40));
    const QByteArray interlaced = makePng(shape(6, 8, 301, 40, true));
    // Changes one bit in a copy and leaves the chunk checksum as it was.
    auto flipped = [](QByteArray png, qsizetype at) {
        png[at] = char(png[at] ^ 0x20);
        return png;
    };
    QTest::newRow("image data checksum") << flipped(good, good.size() / 2);
    QTest::newRow("image data checksum, interlaced") << flipped(interlaced, interlaced.size() / 3);
    // Signature 8, length 4, type 4 and header 13 make 29, so this is the first byte of the
    // header's checksum.
    QTest::newRow("header checksum") << flipped(good, 29);
    // The cuts fall after the width in the header, inside the first IDAT's type, amid the image
    // data, and around the end: IEND is 12 bytes, so 13 also takes the last checksum byte of the
    // image data, 12 removes IEND exactly, and 6 and 2 leave part of it.
    for (qsizetype cut : {qsizetype(20), qsizetype(40), good.size() / 2, good.size() - 13, good.size() - 12,
                          good.size() - 6, good.size() - 2})
        QTest::newRow(qPrintable(QStringLiteral("cut at %1 of %2").arg(cut).arg(good.size()))) << good.left(cut);
    QTest::newRow("trailing bytes after the end") << good + QByteArray("garbage after the end");

    PngShape badFilter = shape(2, 8);
    // A row takes 1 + 37 * 3 = 112 bytes, so this is the filter byte of the sixth row. Valid types
    // end at 4, and a careless decoder would use 5 to index past its filters.
    badFilter.alterRaw = [](QByteArray &raw) { raw[(1 + 37 * 3) * 5] = 5; };
    QTest::newRow("filter type 5") << makePng(badFilter);
    PngShape fewRows = shape(2, 8);
    // Removes the last row, filter byte included, while the compressed stream still ends properly.
    fewRows.alterRaw = [](QByteArray &raw) { raw.chop(1 + 37 * 3); };
    QTest::newRow("a row missing from the data") << makePng(fewRows);
    PngShape extra = shape(2, 8);
    extra.alterRaw = [](QByteArray &raw) { raw += QByteArray(300, 'x'); };
    QTest::newRow("more data than rows") << makePng(extra);

    PngShape zlibCut = shape(2, 8);
    QByteArray cutStream = makePng(zlibCut);
    {
        // The image data without its last 4 bytes (the zlib checksum).
        const qsizetype idat = cutStream.lastIndexOf("IDAT") - 4;
        // idat points at the length field, 4 bytes before the type. Data begins 8 bytes after it,
        // and the last chunk must hold at least the 4 bytes taken away.
        const quint32 length = qFromBigEndian<quint32>(cutStream.constData() + idat);
        QByteArray data = cutStream.mid(idat + 8, length - 4);
        // The old chunk goes with everything behind it; a new chunk and IEND follow, so the PNG
        // checksums are right and only the zlib stream is short.
        cutStream = cutStream.left(idat) + chunk("IDAT", data) + chunk("IEND", {});
    }
    QTest::newRow("stream without its checksum") << cutStream;

    QByteArray badAdler = makePng(shape(2, 8));
    {
        const qsizetype idat = badAdler.lastIndexOf("IDAT") - 4;
        const quint32 length = qFromBigEndian<quint32>(badAdler.constData() + idat);
        QByteArray data = badAdler.mid(idat + 8, length);
        // The last byte of the stream is part of zlib's own checksum over the inflated data; every
        // row before it can be inflated correctly.
        data[data.size() - 1] = char(data[data.size() - 1] ^ 1);
        badAdler = badAdler.left(idat) + chunk("IDAT", data) + chunk("IEND", {});
    }
    QTest::newRow("stream with a wrong checksum") << badAdler;

    // The zlib header: its check bits, a preset dictionary, a small window.
    const qsizetype firstData = good.indexOf("IDAT") + 4;
    // Swaps the two zlib header bytes and rebuilds the first IDAT chunk, so that its checksum does
    // not give the change away. The final + 4 skips the old checksum.
    auto zlibHeader = [&](uchar cmf, uchar flg) {
        const qsizetype idat = firstData - 8;
        const quint32 length = qFromBigEndian<quint32>(good.constData() + idat);
        QByteArray data = good.mid(firstData, length);
        data[0] = char(cmf);
        data[1] = char(flg);
        return good.left(idat) + chunk("IDAT", data) + good.mid(firstData + length + 4);
    };
    // The two bytes read as one number must be a multiple of 31: 0x789c is 31 * 996, and 0x789d
    // leaves 1.
    QTest::newRow("zlib header check wrong") << zlibHeader(0x78, 0x9d);
    // 0x78bb is 31 * 997, so the check passes and only the dictionary bit, 0x20, stands out.
    QTest::newRow("zlib header with a dictionary") << zlibHeader(0x78, 0xbb);
    // 0x081d is 31 * 67, valid too. A high half of 0 declares a window of 2^8 bytes, although the
    // data was compressed with a larger one.
    QTest::newRow("zlib header of a 256-byte window") << zlibHeader(0x08, 0x1d);
    QTest::newRow("zlib header of another method") << zlibHeader(0x79, 0x9c - 0x1c + 0x17);

    PngShape latePalette = shape(2, 8);
    latePalette.after = palette(4);
    QTest::newRow("palette after the image data") << makePng(latePalette);
    PngShape noPalette = shape(3, 8);
    // Takes out the palette that shape() put in for colour type 3.
    noPalette.before.clear();
    QTest::newRow("palette picture without a palette") << makePng(noPalette);
    PngShape unknownCritical = shape(2, 8);
    // The capital first letter marks a chunk as critical, one that a reader may not skip as it may
    // an ancillary one.
    unknownCritical.after = chunk("ABCD", "x");
    QTest::newRow("unknown critical chunk after the data") << makePng(unknownCritical);
    PngShape splitData = shape(2, 8);
    // Small enough to give several IDAT chunks, as the insertion below needs a second one.
    splitData.idatBytes = 200;
    QByteArray split = makePng(splitData);
    {
        // The search starts behind the first type, and going back 4 bytes lands on the second
        // chunk's length field, exactly between two chunks. PNG wants image data chunks to be
        // consecutive.
        const qsizetype second = split.indexOf("IDAT", split.indexOf("IDAT") + 4) - 4;
        split.insert(second, chunk("tEXt", QByteArray("Key\0v", 5)));
    }
    QTest::newRow("text between parts of the image data") << split;
    PngShape badDepth = shape(2, 8);
    QByteArray wrongDepth = makePng(badDepth);
    // Replaces the whole header chunk, 25 bytes after the signature, with its checksum made anew,
    // so the depth of 3 is all there is to object to.
    wrongDepth.replace(8, 25, chunk("IHDR", be32(37) + be32(23) + char(3) + char(2) + QByteArray(3, '\0')));
    QTest::newRow("rgb of 3 bits") << wrongDepth;
}

// Where Qt's reader refuses, so does the fast decoding, and where it lets a
// flaw pass, the fast decoding gives the same picture.
void TestPngDecoder::damageAsQtsReaderSeesIt()
{
    QFETCH(QByteArray, png);
    // May well be null here, unlike in sameAsQtsReader(): the refusal is then the expected result.
    const QImage expected = qtDecodes(png);
    for (qsizetype piece : {png.size(), qsizetype(5)})
        QVERIFY(sameDecoding(fastDecodes(png, piece), expected));
    QVERIFY(sameDecoding(ImageDecoding::decode(png, QStringLiteral("image/png")), expected));
}

void TestPngDecoder::streamFallsBackOnTheOrdinaryDecoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");
    // Says whether the stream's own decoding took the bytes on, not whether it succeeded: a png
    // that is cut or damaged later still has true.
    QTest::addColumn<bool>("inPieces");

    QImage picture(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(noise(x, y, 0), noise(x, y, 1), noise(x, y, 2)));
    auto encoded = [&](const char *format) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, format).write(picture);
        return buffer.data();
    };
    QTest::newRow("png") << encoded("png") << QStringLiteral("image/png") << true;
    QTest::newRow("bmp") << encoded("bmp") << QStringLiteral("image/bmp") << false;
    QTest::newRow("png of 16 bits") << makePng(shape(2, 16, 300, 200)) << QStringLiteral("image/png") << false;
    // The bytes decide and not the label: a png under a wrong type is still decoded in pieces.
    QTest::newRow("png labelled bmp") << encoded("png") << QStringLiteral("image/bmp") << true;
    const QByteArray png = encoded("png");
    QTest::newRow("png cut short") << png.left(png.size() - 100) << QStringLiteral("image/png") << true;
    QByteArray damaged = png;
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x55);
    QTest::newRow("png damaged in its image data") << damaged << QStringLiteral("image/png") << true;
    // 20 bytes end inside the header, so there is no size yet to start decoding with.
    QTest::newRow("png header cut short") << png.left(20) << QStringLiteral("image/png") << false;
    QTest::newRow("not a picture") << QByteArray(300000, 'x') << QStringLiteral("image/png") << false;
}

// A paste in pieces gives what the ordinary decoding gives of the whole.
void TestPngDecoder::streamFallsBackOnTheOrdinaryDecoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QFETCH(bool, inPieces);
    // The reference is the ordinary decoding of the same bytes and type, so for broken input both
    // have to fail, or both give the same picture.
    const QImage expected = ImageDecoding::decode(bytes, type);
    PngStream stream(MemoryBudget::pictureBytes());
    for (qsizetype at = 0; at < bytes.size(); at += 65536)
        stream.feed(bytes.constData() + at, std::min<qsizetype>(65536, bytes.size() - at));
    const QImage image = stream.finish(type);
    // Keeps the comparison below honest: a stream that fell back each time would give equal
    // pictures as well.
    QCOMPARE(stream.decodedInPieces(), inPieces);
    QCOMPARE(image.isNull(), expected.isNull());
    QCOMPARE(image, expected);

    // Beside a reader that keeps the bytes and falls back on them itself.
    PngStream beside(MemoryBudget::pictureBytes(), PngStream::Keeping::Caller);
    for (qsizetype at = 0; at < bytes.size(); at += 65536)
        beside.feed(bytes.constData() + at, std::min<qsizetype>(65536, bytes.size() - at));
    // With Keeping::Caller the whole data is handed over at the end, and a null result leaves the
    // fall-back to the caller, which the lines below play.
    QImage besideImage = beside.finish(bytes);
    QCOMPARE(beside.decodedInPieces(), inPieces);
    if (besideImage.isNull())
        besideImage = ImageDecoding::decode(bytes, type);
    QCOMPARE(besideImage, expected);
}

// A picture beyond the budget is the ordinary decoding's to refuse, with
// "Out of memory"; the fast one takes no memory for it.
void TestPngDecoder::tooLargeIsLeftToTheOrdinaryDecoding()
{
    const QByteArray png = makePng(shape(6, 8, 200, 100));
    // 200 * 100 pixels of 4 bytes need 80000, and the budget is one byte less. The refusal has to
    // come while feeding, with started() still false.
    PngDecoder decoder(200 * 100 * 4 - 1);
    QVERIFY(!decoder.feed(png.constData(), png.size()));
    QVERIFY(!decoder.started());
    QVERIFY(decoder.finish().isNull());
    // Exactly the size needed is enough: the limit itself is allowed.
    PngDecoder roomy(200 * 100 * 4);
    QVERIFY(roomy.feed(png.constData(), png.size()));
    QVERIFY(!roomy.finish().isNull());
}

// Images and their readers need no display, so a core application is enough and the test runs
// without a window system.
QTEST_GUILESS_MAIN(TestPngDecoder)
#include "tst_pngdecoder.moc"
