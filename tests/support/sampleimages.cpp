// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "sampleimages.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <functional>

namespace SampleImages {
namespace {

// Builds small pictures in many image formats and returns each as a name, a MIME type and the
// encoded bytes. One path draws a QImage with patternImage() and has Qt encode it through
// written(); the other assembles the bytes by hand with putLe(), putBe() and BitPacker, for
// layouts chosen field by field. Both take their pixels from the arithmetic in sampleAt() or
// paletteIndex(), so the source pixels are the same on every run. all() drives the builders and
// collects the list, while the functions after the unnamed namespace also wrap bytes or sizes
// given by the caller. Nothing is read from disk, and a picture Qt cannot write ends the process.
constexpr int kWidth = 13;
// 13 by 11 is a multiple of neither 4 nor 8, so packed rows end inside a byte and padded rows need
// filler. Both sides also exceed 8, which gives every pass of an interlaced picture at least one
// pixel.
constexpr int kHeight = 11;

// Varies in every channel and in alpha, with runs for the run-length formats.
int sampleAt(int x, int y, int channel, int maxValue)
{
    // The result runs from 0 to maxValue for coordinates that are not negative. For x=4, y=2,
    // channel=1, maxValue=255: 37 + 182 + 53 = 272, xor 8 gives 280, modulo 256 leaves 24. In row
    // 0 the xor changes nothing, so the values there come in runs of three. At 13 by 11 the number
    // before the modulo stays below 2048, so 16-bit samples use only the low bits.
    return (((x / 3) * 37 + y * 91 + channel * 53) ^ (x * y)) % (maxValue + 1);
}

// Draws in ARGB32 whatever format is asked for and converts at the end, so the formats share one
// source picture and differ only by what the conversion loses.
QImage patternImage(QImage::Format format = QImage::Format_ARGB32, int width = kWidth, int height = kHeight)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // Column 0 is fully transparent but still gets colours, and the other columns have alpha from
    // 128 to 255. Both full and partial transparency therefore occur in a single picture.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(sampleAt(x, y, 0, 255), sampleAt(x, y, 1, 255), sampleAt(x, y, 2, 255),
                                       x == 0 ? 0 : 128 + sampleAt(x, y, 3, 127)));
    return image.convertToFormat(format);
}

// Encodes through Qt's writer for the named format. setUp runs after the writer is made and before
// the write, the point at which quality, compression or scan options still take effect.
QByteArray written(const QImage &image, const char *format, const std::function<void(QImageWriter &)> &setUp = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (setUp)
        setUp(writer);
    // A failed write, for instance when the plugin for the format is not installed, aborts here
    // with the writer's message instead of handing on an empty or partial sample.
    if (!writer.write(image))
        qFatal("cannot write a %s sample: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

// Appends the low `size` bytes of value, least significant first: 0x1234 with size 2 gives 34 12.
// size may be at most 4, since the shift must stay below 32; higher bytes that do not fit are
// dropped. Negative arguments arrive as their two's complement, which is how a top-down BMP height
// gets written.
void putLe(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

// The same as putLe() with the most significant byte first: 0x1234 with size 2 gives 12 34. PNG
// chunks, ICNS lengths and 16-bit PNM samples need this order.
void putBe(QByteArray &bytes, quint32 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

// The CRC-32 that PNG chunks carry, in its bit-reflected form: the register starts with all bits
// set, shifts right and is inverted at the end. Leaving out either inversion would give checksums
// that PNG readers reject.
quint32 crc32(const QByteArray &bytes)
{
    // Built once, on the first call: entry n is what eight single-bit steps make of the byte n, so
    // that the loop below can take a whole byte at a time.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffu;
    for (char ch : bytes)
        c = table[(c ^ uchar(ch)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// Packs samples most significant bit first, each row to whole bytes.
class BitPacker
{
public:
    // Keeps the pointer and appends to the caller's array, so the array must outlive the packer.
    // Bytes the caller appends while bits are pending would land ahead of those bits.
    explicit BitPacker(QByteArray *out) : m_out(out) {}
    void put(int value, int bits)
    {
        // Takes the low `bits` bits of value, highest first, and writes out a byte whenever eight
        // have gathered. A 16-bit value thus comes out as two bytes with the high one first, as
        // PNG wants it.
        for (int i = bits - 1; i >= 0; --i) {
            m_acc = (m_acc << 1) | ((value >> i) & 1);
            if (++m_count == 8)
                flush();
        }
    }
    void flush()
    {
        // Without this return, a row that ends exactly on a byte boundary would gain an extra zero
        // byte.
        if (m_count == 0)
            return;
        // Pending bits move to the top of the byte and zeros fill the rest: after put(5, 3) the
        // bits 101 become 0xa0. When put() calls this with eight bits gathered, the shift is 0.
        m_out->append(char(m_acc << (8 - m_count)));
        m_acc = 0;
        m_count = 0;
    }

private:
    QByteArray *m_out;
    int m_acc = 0;
    int m_count = 0;
};

// ---- PNG

int pngChannels(int colourType)
{
    // Samples per pixel for a PNG colour type: RGB has 3, gray with alpha 2 and RGBA 4. Plain gray
    // (0) and palette indices (3) both take the default of 1.
    switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

// Produces the data PNG compresses: for each row a filter byte, then the samples packed to whole
// bytes. An interlaced picture is seven smaller pictures one after the other, each with its own
// rows; a plain one is handled as a single pass that visits every pixel. A 13-pixel row at 1 bit
// takes 3 bytes: the filter and two of pixels.
QByteArray pngScanlines(int width, int height, int bitDepth, int colourType, bool interlaced)
{
    struct Pass { int x0, y0, dx, dy; };
    static const Pass whole[] = {{0, 0, 1, 1}};
    static const Pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const int maxValue = (1 << bitDepth) - 1;
    // Palette indices stop at 5 because pngSample() writes at most six palette entries. At 1 or 2
    // bits the depth sets the lower limit, 1 or 3.
    const int paletteMax = colourType == 3 ? std::min(maxValue, 5) : maxValue;
    QByteArray raw;
    for (const Pass &pass : interlaced ? QList<Pass>(std::begin(adam7), std::end(adam7))
                                       : QList<Pass>(std::begin(whole), std::end(whole))) {
        // A pass with no columns has no rows in PNG either, so not even filter bytes may be
        // written for it. A pass with no rows needs no such check, as the loop over y does not
        // start.
        if (pass.x0 >= width)
            continue;
        for (int y = pass.y0; y < height; y += pass.dy) {
            // Filter type 0: the row's bytes are stored as they are, without prediction from their
            // neighbours.
            raw.append('\0');
            BitPacker packer(&raw);
            for (int x = pass.x0; x < width; x += pass.dx)
                for (int c = 0; c < pngChannels(colourType); ++c)
                    packer.put(sampleAt(x, y, c, paletteMax), bitDepth);
            packer.flush();
        }
    }
    return raw;
}

QByteArray pngSample(int bitDepth, int colourType, bool interlaced)
{
    // qCompress() puts a 4-byte length of its own before the zlib stream. PNG expects the bare
    // stream, so those four bytes are cut off.
    QByteArray idat = qCompress(pngScanlines(kWidth, kHeight, bitDepth, colourType, interlaced)).mid(4);
    QByteArray extra;
    if (colourType == 3) {
        QByteArray palette, alpha;
        // Two entries at 1 bit, four at 2 bits and six from 4 bits up, matching the limit on the
        // indices in pngScanlines(). Alpha falls by 40 per entry, from 255 for entry 0 to 55 for
        // entry 5.
        for (int i = 0; i <= std::min((1 << bitDepth) - 1, 5); ++i) {
            palette.append(char(40 * i)).append(char(255 - 30 * i)).append(char(i * 17));
            alpha.append(char(255 - 40 * i));
        }
        extra = pngChunk("PLTE", palette) + pngChunk("tRNS", alpha);
    }
    QByteArray file = pngFile(kWidth, kHeight, bitDepth, colourType, QByteArray(), interlaced);
    // pngFile put an empty IDAT; rebuild with the palette before the data.
    const QByteArray header = file.left(8 + 25);
    // The compressed stream is cut in two at its middle, so a reader has to join consecutive IDAT
    // chunks before it inflates them.
    return header + extra + pngChunk("IDAT", idat.left(idat.size() / 2)) +
           pngChunk("IDAT", idat.mid(idat.size() / 2)) + pngChunk("IEND", {});
}

// ---- BMP

struct BmpLayout
{
    // Selects the kind of header in bmpFile(): 12 is the core header with 16-bit sizes, 40 the
    // info header, and from 108 up the masks and colour space fields are part of the header. 124
    // adds a further 16 bytes.
    int headerSize = 40;
    int width = kWidth;
    int height = kHeight; // negative: top-down rows
    int bits = 24;
    // 0 stores plain rows, 1 and 2 are run-length coding for 8 and 4 bits per pixel, and 3 means
    // that masks describe the pixel. With 3 and a 40-byte header, masks must hold at least three
    // entries, because bmpFile() reads them by index.
    int compression = 0;
    QList<quint32> masks;  // bit fields: red, green, blue[, alpha]
};

int paletteIndex(int x, int y, int colours)
{
    // Gives diagonal bands three pixels wide, so every row has runs for the run-length coders and
    // neighbouring rows differ. For x=4, y=2 and 6 colours the index is 1 + 2 = 3.
    return (x / 3 + y) % colours;
}

// Builds one uncompressed row. Up to 8 bits it holds palette indices packed high bit first; above
// that it holds colour samples with blue in the lowest place, as BMP orders them.
QByteArray bmpRow(const BmpLayout &layout, int y)
{
    QByteArray row;
    BitPacker packer(&row);
    // The inner limit keeps the shift small for 16, 24 and 32 bits, where the number of colours is
    // not used. The outer one matches the six-entry palette in bmpFile().
    const int colours = std::min(1 << std::min(layout.bits, 8), 6);
    for (int x = 0; x < layout.width; ++x) {
        if (layout.bits <= 8) {
            packer.put(paletteIndex(x, y, colours), layout.bits);
        } else if (layout.bits == 16) {
            const int r = sampleAt(x, y, 0, 31), g = sampleAt(x, y, 1, 63), b = sampleAt(x, y, 2, 31);
            // Without masks a 16-bit pixel is 5-5-5, so green loses its lowest bit. With masks it
            // is packed as 5-6-5 without looking at their values, so the masks given must describe
            // exactly that layout.
            const int v = layout.masks.isEmpty() ? (r << 10) | ((g >> 1) << 5) | b : (r << 11) | (g << 5) | b;
            putLe(row, v, 2);
        } else {
            row.append(char(sampleAt(x, y, 2, 255))).append(char(sampleAt(x, y, 1, 255))).append(char(sampleAt(x, y, 0, 255)));
            if (layout.bits == 32)
                row.append(char(128 + sampleAt(x, y, 3, 127)));
        }
    }
    packer.flush();
    // BMP rows fill a multiple of four bytes: 13 pixels of 24 bits take 39 bytes and get one more.
    while (row.size() % 4)
        row.append('\0');
    return row;
}

// For row 0 at 8 bits the indices are 0 0 0 1 1 1 2 2 2 3 3 3 4. The output is 00 04 00 00 00 01
// for the literal part, then 02 01, 03 02, 03 03 and 01 04 as runs, then 00 00. A decoder meets
// both ways of coding in every row.
QByteArray rleRow(const BmpLayout &layout, int y)
{
    const int colours = std::min(1 << layout.bits, 6);
    QList<int> indices;
    for (int x = 0; x < layout.width; ++x)
        indices.append(paletteIndex(x, y, colours));
    QByteArray out;
    int x = 0;
    // The first four pixels in absolute mode, the rest as runs.
    const int absolute = std::min(4, int(indices.size()));
    // A zero followed by a count introduces literal pixels. The count must be at least 3, since 0,
    // 1 and 2 after a zero are the codes for end of row, end of picture and a move; the layout
    // therefore has to be at least three pixels wide.
    out.append('\0').append(char(absolute));
    QByteArray literal;
    BitPacker packer(&literal);
    for (int i = 0; i < absolute; ++i)
        packer.put(indices[i], layout.bits == 4 ? 4 : 8);
    packer.flush();
    // Literal data is padded to an even number of bytes, as the format demands. With four pixels
    // it is 2 or 4 bytes long already.
    while (literal.size() % 2)
        literal.append('\0');
    out.append(literal);
    x = absolute;
    while (x < indices.size()) {
        int run = 1;
        // The count is a single byte, hence the limit of 255.
        while (x + run < indices.size() && indices[x + run] == indices[x] && run < 255)
            ++run;
        out.append(char(run));
        // At 4 bits the byte holds two pixels that a run alternates between, so the index goes
        // into both halves to repeat one colour.
        out.append(char(layout.bits == 4 ? (indices[x] << 4) | indices[x] : indices[x]));
        x += run;
    }
    // Two zeros end the row. bmpFile() adds the end-of-picture code once, after the last row.
    out.append('\0').append('\0');
    return out;
}

// Joins the file header, info header, palette and pixels. The pixels and palette are made first
// because the headers state their sizes and the offset at which the pixels begin.
QByteArray bmpFile(const BmpLayout &layout)
{
    const bool core = layout.headerSize == 12;
    // The core header has no count of colours: its palette is always full.
    const int colours = layout.bits > 8 ? 0 : core ? 1 << layout.bits : std::min(1 << layout.bits, 6);
    QByteArray palette;
    for (int i = 0; i < colours; ++i) {
        // Blue, green, red, and a fourth zero byte except after a core header. The colours are
        // those of the PNG palette in pngSample().
        palette.append(char(i * 17)).append(char(255 - 30 * i)).append(char(40 * i));
        if (!core)
            palette.append('\0');
    }
    QByteArray pixels;
    const int rows = qAbs(layout.height);
    for (int i = 0; i < rows; ++i) {
        // A positive height stores the bottom row first, a negative one the top row. Either way
        // the decoded picture is the same way up.
        const int y = layout.height > 0 ? rows - 1 - i : i;
        pixels.append(layout.compression == 1 || layout.compression == 2 ? rleRow(layout, y) : bmpRow(layout, y));
    }
    if (layout.compression == 1 || layout.compression == 2)
        pixels.append('\0').append('\1');

    QByteArray info;
    putLe(info, layout.headerSize, 4);
    if (core) {
        putLe(info, layout.width, 2);
        putLe(info, layout.height, 2);
        putLe(info, 1, 2);
        putLe(info, layout.bits, 2);
    } else {
        putLe(info, layout.width, 4);
        putLe(info, quint32(layout.height), 4);
        putLe(info, 1, 2);
        putLe(info, layout.bits, 2);
        putLe(info, layout.compression, 4);
        putLe(info, pixels.size(), 4);
        putLe(info, 2835, 4);
        putLe(info, 2835, 4);
        putLe(info, colours, 4);
        putLe(info, 0, 4);
        // The 40 bytes so far, 16 of masks, 4 of colour space and 48 of zeros make 108; the inner
        // block adds 16 for 124. The sum must equal headerSize, or a reader would look for the
        // palette in the wrong place. Masks the layout does not give are written as 0.
        if (layout.headerSize >= 108) {
            for (int i = 0; i < 4; ++i)
                putLe(info, i < layout.masks.size() ? layout.masks[i] : 0, 4);
            info.append("BGRs");
            info.append(QByteArray(36 + 12, '\0'));
            if (layout.headerSize >= 124) {
                putLe(info, 4, 4);
                info.append(QByteArray(12, '\0'));
            }
        } else if (layout.compression == 3) {
            // With the 40-byte header the masks follow it instead of being part of it. Appending
            // them to info lets the pixel offset below include them.
            for (int i = 0; i < 3; ++i)
                putLe(info, layout.masks[i], 4);
        }
    }
    QByteArray file("BM");
    // 14 is the length of the file header: the two letters and three 4-byte fields.
    const int offset = 14 + info.size() + palette.size();
    putLe(file, offset + pixels.size(), 4);
    putLe(file, 0, 4);
    putLe(file, offset, 4);
    return file + info + palette + pixels;
}

// ---- GIF

// Every pixel a literal code, with a clear code before the table would
// widen the codes: valid LZW that any decoder reads.
QByteArray gifLzw(const QList<int> &indices, int minCodeSize)
{
    // With minCodeSize 3 the codes 0 to 7 are pixels, 8 clears the table and 9 ends the data, each
    // written in 4 bits.
    const int clear = 1 << minCodeSize;
    const int width = minCodeSize + 1;
    QByteArray out;
    quint32 acc = 0;
    int bits = 0;
    // GIF packs codes from the low bit up, the opposite of BitPacker: a new code goes above the
    // bits still waiting, and full bytes leave from the bottom.
    auto putCode = [&](int code) {
        acc |= quint32(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.append(char(acc & 0xff));
            acc >>= 8;
            bits -= 8;
        }
    };
    int sinceClear = 0;
    putCode(clear);
    for (int index : indices) {
        // A decoder adds a table entry for every code after the first following a clear. With
        // minCodeSize 3 the clear comes after six pixels, when entries 10 to 14 exist; filling
        // entry 15 would make the decoder go on with 5-bit codes while this writer stays at 4.
        if (sinceClear > clear - 3) {
            putCode(clear);
            sinceClear = 0;
        }
        putCode(index);
        ++sinceClear;
    }
    putCode(clear + 1);
    // At most seven bits are left at the end; they go out as one last byte with zeros above them.
    if (bits > 0)
        out.append(char(acc & 0xff));
    return out;
}

// Writes the screen header, the colour table either there or with the image, an optional extension
// before the image, and then the compressed rows. The pixels are the same in each variant.
QByteArray gifSample(bool interlaced, bool localTable, bool transparent)
{
    const int colours = 8;
    QByteArray table;
    for (int i = 0; i < colours; ++i)
        table.append(char(i * 30)).append(char(255 - i * 20)).append(char(i * 7));
    QByteArray file("GIF89a");
    putLe(file, kWidth, 2);
    putLe(file, kHeight, 2);
    // The top bit of the flags announces a global table, and a size field of 2 means 2^(2+1) = 8
    // entries. The local table's flags further down use the same rule, so both must change if
    // `colours` does.
    file.append(char(localTable ? 0x70 : 0xf2)).append('\0').append('\0');
    if (!localTable)
        file.append(table);
    if (transparent)
        file.append(QByteArray::fromHex("21f904010000030021fe0568656c6c6f00"));
    file.append(',');
    putLe(file, 0, 2);
    putLe(file, 0, 2);
    putLe(file, kWidth, 2);
    putLe(file, kHeight, 2);
    file.append(char((interlaced ? 0x40 : 0) | (localTable ? 0x82 : 0)));
    if (localTable)
        file.append(table);
    // Lists the rows in the order they are stored. Interlaced, 11 rows come as 0 8, 4, 2 6 10, 1 3
    // 5 7 9, so that each row appears exactly once.
    QList<int> rows;
    if (interlaced) {
        for (int y = 0; y < kHeight; y += 8) rows.append(y);
        for (int y = 4; y < kHeight; y += 8) rows.append(y);
        for (int y = 2; y < kHeight; y += 4) rows.append(y);
        for (int y = 1; y < kHeight; y += 2) rows.append(y);
    } else {
        for (int y = 0; y < kHeight; ++y) rows.append(y);
    }
    QList<int> indices;
    for (int y : rows)
        for (int x = 0; x < kWidth; ++x)
            indices.append(paletteIndex(x, y, colours));
    const int minCodeSize = 3;
    const QByteArray lzw = gifLzw(indices, minCodeSize);
    file.append(char(minCodeSize));
    // GIF data travels in blocks preceded by a length byte, so a block may hold at most 255 bytes.
    // The 143 pixels need 168 codes with the clears and the end code, or 84 bytes, which at 60 per
    // block makes two blocks, 60 and 24. A zero length then ends the data.
    for (int at = 0; at < lzw.size(); at += 60) {
        const QByteArray block = lzw.mid(at, 60);
        file.append(char(block.size())).append(block);
    }
    file.append('\0').append(';');
    return file;
}

// ---- TGA

// Qt reads uncompressed true colour only, and only with a version 2 footer.
QByteArray tgaSample(int bits, bool topDown)
{
    QByteArray file;
    file.append('\0').append('\0').append('\2');
    file.append(QByteArray(5, '\0'));
    putLe(file, 0, 2);
    putLe(file, 0, 2);
    putLe(file, kWidth, 2);
    putLe(file, kHeight, 2);
    // The descriptor byte holds the row order in bit 0x20 and the number of alpha bits below it: 8
    // at 32 bits, 1 at 16 bits and none at 24.
    file.append(char(bits)).append(char((topDown ? 0x20 : 0) | (bits == 32 ? 8 : bits == 16 ? 1 : 0)));
    for (int i = 0; i < kHeight; ++i) {
        const int y = topDown ? i : kHeight - 1 - i;
        for (int x = 0; x < kWidth; ++x) {
            if (bits == 16) {
                // One alpha bit, then five bits each of red, green and blue. Only column 0 is
                // transparent, as in patternImage().
                putLe(file, (x == 0 ? 0 : 0x8000) | (sampleAt(x, y, 0, 31) << 10) | (sampleAt(x, y, 1, 31) << 5) |
                                sampleAt(x, y, 2, 31), 2);
                continue;
            }
            file.append(char(sampleAt(x, y, 2, 255))).append(char(sampleAt(x, y, 1, 255))).append(char(sampleAt(x, y, 0, 255)));
            if (bits == 32)
                file.append(char(128 + sampleAt(x, y, 3, 127)));
        }
    }
    // The footer is 26 bytes: two zero offsets, for no extension or developer area, and the
    // signature with its final zero. append() stops at the end of the string, so that zero is
    // added separately.
    file.append(QByteArray(8, '\0')).append("TRUEVISION-XFILE.").append('\0');
    return file;
}

// ---- PNM, XBM

QByteArray pnmSample(int kind, int maxValue)
{
    // Kinds 1 to 3 are text and 4 to 6 binary; within each group come bitmap, gray and colour.
    // Hence kind % 3 is 0 just for the two colour kinds.
    const bool ascii = kind <= 3;
    const int channels = kind % 3 == 0 ? 3 : 1;
    const bool bits = kind == 1 || kind == 4;
    QByteArray file = "P" + QByteArray::number(kind) + "\n# a comment\n" + QByteArray::number(kWidth) + " " +
                      QByteArray::number(kHeight) + "\n";
    // Bitmaps have no maximum value in their header, so maxValue has no effect for kinds 1 and 4.
    if (!bits)
        file += QByteArray::number(maxValue) + "\n";
    for (int y = 0; y < kHeight; ++y) {
        // A new packer for each row, because binary bitmap rows start on a byte boundary: 13
        // pixels take two bytes, the last three bits zero. For the other kinds it receives nothing
        // and its flush() adds nothing.
        BitPacker packer(&file);
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < channels; ++c) {
                const int v = bits ? sampleAt(x, y, 0, 1) : sampleAt(x, y, c, maxValue);
                if (ascii) {
                    file += QByteArray::number(v);
                    file += x + 1 == kWidth && c + 1 == channels ? "\n" : " ";
                } else if (bits) {
                    packer.put(v, 1);
                } else {
                    // A maximum above 255 makes every sample two bytes, high byte first.
                    putBe(file, v, maxValue > 255 ? 2 : 1);
                }
            }
        }
        packer.flush();
    }
    return file;
}

QByteArray xbmSample()
{
    QByteArray file = "#define sample_width " + QByteArray::number(kWidth) + "\n#define sample_height " +
                      QByteArray::number(kHeight) + "\nstatic char sample_bits[] = {\n";
    QStringList bytes;
    for (int y = 0; y < kHeight; ++y) {
        for (int x0 = 0; x0 < kWidth; x0 += 8) {
            int v = 0;
            // XBM puts the leftmost pixel in the lowest bit. The second byte of a 13-pixel row
            // holds five pixels and leaves its upper three bits zero.
            for (int b = 0; b < 8 && x0 + b < kWidth; ++b)
                v |= sampleAt(x0 + b, y, 0, 1) << b;
            bytes.append(QStringLiteral("0x%1").arg(v, 2, 16, QLatin1Char('0')));
        }
    }
    return file + bytes.join(QStringLiteral(", ")).toLatin1() + "};\n";
}

// ---- TIFF, little-endian, built by hand for the compressions Qt's
// writer does not offer.

enum TiffCompression { TiffNone = 1, TiffLzw = 5, TiffJpeg = 7, TiffDeflate = 8, TiffPackBits = 32773,
                       TiffAdobeDeflate = 32946 };

// What tiffSample() is to build. rowsPerStrip must be positive when tileSize is 0, as it is the
// step of the loop over strips; with tiles it is not read and may be 0. JPEG compression makes the
// picture gray whatever `gray` says.
struct TiffLayout
{
    int width = kWidth;
    int height = kHeight;
    int compression = TiffNone;
    int rowsPerStrip = kHeight;
    int tileSize = 0;          // square tiles of this size in place of strips
    bool separatePlanes = false;
    bool gray = false;
    bool lsbFirst = false;     // FillOrder 2: the bits of every byte reversed
};

// PackBits for one row: a header byte n from 0 to 127 precedes n + 1 literal bytes, a negative one
// says to repeat the next byte 1 - n times. A A A B C becomes FE A 01 B C. An empty row gives
// empty output.
QByteArray packBits(const QByteArray &row)
{
    QByteArray out;
    int at = 0;
    while (at < row.size()) {
        int run = 1;
        while (at + run < row.size() && row[at + run] == row[at] && run < 128)
            ++run;
        // Runs of two stay among the literals, where they cost no more than a run would.
        if (run >= 3) {
            out.append(char(1 - run)).append(row[at]);
            at += run;
            continue;
        }
        int literal = 0;
        // Literals stop just before three equal bytes, so that the next round codes them as a run.
        // At least one byte is taken here, since a run of three at this place was handled above;
        // the outer loop therefore ends.
        while (at + literal < row.size() && literal < 128 &&
               !(at + literal + 2 < row.size() && row[at + literal] == row[at + literal + 1] &&
                 row[at + literal] == row[at + literal + 2]))
            ++literal;
        out.append(char(literal - 1)).append(row.mid(at, literal));
        at += literal;
    }
    return out;
}

// The bytes of a rectangle of the picture as TIFF stores them uncompressed:
// all samples of a pixel together, or those of one sample only.
QByteArray tiffRaw(const QImage &image, int x0, int y0, int width, int height, int sample, int samples)
{
    QByteArray raw;
    for (int y = y0; y < y0 + height; ++y) {
        QByteArray row;
        for (int x = x0; x < x0 + width; ++x) {
            // Tiles at the right and bottom edges reach past the picture but are stored at full
            // size, so the part outside is filled with zeros.
            const QRgb p = x < image.width() && y < image.height() ? image.pixel(x, y) : 0;
            const int values[] = {qRed(p), qGreen(p), qBlue(p)};
            // A negative sample index means all samples, interleaved. Otherwise only that one is
            // stored; a gray picture uses index 0 and so takes the red values as its gray.
            for (int c = 0; c < samples; ++c)
                row.append(char(values[sample < 0 ? c : sample]));
        }
        raw.append(row);
    }
    return raw;
}

// Encodes one strip or tile on its own, as TIFF requires: no segment depends on the one before it.
QByteArray tiffSegment(const TiffLayout &layout, const QImage &image, int x0, int y0, int width, int height,
                       int sample, int samples)
{
    if (layout.compression == TiffJpeg) {
        // Each segment is a complete JPEG file with its own tables, so the directory needs no
        // entry for shared ones.
        return written(image.copy(x0, y0, width, height).convertToFormat(QImage::Format_Grayscale8), "jpeg");
    }
    const QByteArray raw = tiffRaw(image, x0, y0, width, height, sample, samples);
    switch (layout.compression) {
    case TiffDeflate:
    case TiffAdobeDeflate:
        return qCompress(raw, 9).mid(4);
    case TiffPackBits: {
        QByteArray out;
        // PackBits runs must not cross from one row into the next, so each row is packed by
        // itself.
        const int row = raw.size() / height;
        for (int y = 0; y < height; ++y)
            out.append(packBits(raw.mid(y * row, row)));
        return out;
    }
    default:
        return raw;
    }
}

// Lays the file out as header, segments, long values and directory, in that order, so that each
// offset is known by the time it is written. Only the directory's own place has to be filled in
// afterwards.
QByteArray tiffSample(const TiffLayout &layout)
{
    const QImage image = patternImage(QImage::Format_RGB32, layout.width, layout.height);
    const bool gray = layout.gray || layout.compression == TiffJpeg;
    const int samples = gray ? 1 : 3;
    const int planes = layout.separatePlanes ? samples : 1;
    QList<QByteArray> segments;
    // With separate planes all segments of red come first, then green, then blue, the order in
    // which readers index them. Gray has a single plane either way.
    for (int plane = 0; plane < planes; ++plane) {
        const int sample = gray ? 0 : layout.separatePlanes ? plane : -1;
        const int perPixel = layout.separatePlanes ? 1 : samples;
        if (layout.tileSize) {
            for (int y = 0; y < layout.height; y += layout.tileSize)
                for (int x = 0; x < layout.width; x += layout.tileSize)
                    segments.append(tiffSegment(layout, image, x, y, layout.tileSize, layout.tileSize, sample, perPixel));
        } else {
            for (int y = 0; y < layout.height; y += layout.rowsPerStrip)
                segments.append(tiffSegment(layout, image, 0, y, layout.width,
                                            std::min(layout.rowsPerStrip, layout.height - y), sample, perPixel));
        }
    }

    struct Entry { int tag; int type; QList<quint32> values; };
    // The explicit length keeps the zero byte that belongs to the signature.
    QByteArray file("II*\0", 4);
    putLe(file, 0, 4); // the directory's place, set below
    QList<quint32> offsets, counts;
    for (QByteArray &segment : segments) {
        // The bits are reversed after compression, in every byte of the data: 0x01 becomes 0x80.
        // Tag 266, added below, tells the reader to undo this before it decompresses.
        if (layout.lsbFirst)
            for (char &c : segment) {
                uint r = 0;
                for (int i = 0; i < 8; ++i)
                    r |= ((uchar(c) >> i) & 1) << (7 - i);
                c = char(r);
            }
        // Segments start at even offsets. In the sample of 4-row uncompressed strips they are 156,
        // 156 and 117 bytes long and begin at 8, 164 and 320; one byte of padding then makes 438.
        // The counts leave the padding out.
        offsets.append(quint32(file.size()));
        counts.append(quint32(segment.size()));
        file.append(segment);
        if (file.size() % 2)
            file.append('\0');
    }
    // Each entry is tag, type and values, where type 3 is a 2-byte number and type 4 a 4-byte one.
    // Colour pictures list 8 bits once per sample, which is 6 bytes and too long for the entry
    // itself.
    QList<Entry> entries{{256, 4, {quint32(layout.width)}}, {257, 4, {quint32(layout.height)}},
                         {258, 3, QList<quint32>(samples, 8)}, {259, 3, {quint32(layout.compression)}},
                         {262, 3, {gray ? 1u : 2u}}, {277, 3, {quint32(samples)}},
                         {284, 3, {layout.separatePlanes ? 2u : 1u}}};
    if (layout.lsbFirst)
        entries.append({266, 3, {2}});
    if (layout.tileSize) {
        entries += {{322, 4, {quint32(layout.tileSize)}}, {323, 4, {quint32(layout.tileSize)}},
                    {324, 4, offsets}, {325, 4, counts}};
    } else {
        entries += {{273, 4, offsets}, {278, 4, {quint32(layout.rowsPerStrip)}}, {279, 4, counts}};
    }
    // TIFF wants the directory in ascending order of tags, and the optional entries were appended
    // out of order.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    // Values longer than four bytes go before the directory.
    QList<quint32> valueAt;
    for (const Entry &entry : entries) {
        const int size = entry.type == 3 ? 2 : 4;
        valueAt.append(quint32(file.size()));
        // The same test on size decides below whether an entry holds an offset or the values
        // themselves, so the two must agree. valueAt gets an element for every entry, used or not,
        // to keep its indices in step with entries.
        if (entry.values.size() * size > 4)
            for (quint32 v : entry.values)
                putLe(file, v, size);
    }
    const quint32 ifd = quint32(file.size());
    // Fills in the four bytes reserved after the signature. For the uncompressed strips the long
    // values take 6, 12 and 12 bytes from 438, which puts the directory at 468.
    for (int i = 0; i < 4; ++i)
        file[4 + i] = char(ifd >> (8 * i));
    putLe(file, entries.size(), 2);
    for (int i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries[i];
        const int size = entry.type == 3 ? 2 : 4;
        putLe(file, entry.tag, 2);
        putLe(file, entry.type, 2);
        putLe(file, entry.values.size(), 4);
        if (entry.values.size() * size > 4) {
            putLe(file, valueAt[i], 4);
        } else {
            QByteArray value;
            for (quint32 v : entry.values)
                putLe(value, v, size);
            // Short values sit at the start of the 4-byte field, with zeros after them.
            file.append(value.leftJustified(4, '\0'));
        }
    }
    // No further directory follows, so the file has a single page.
    putLe(file, 0, 4);
    return file;
}

// ---- ICO

struct IconImage
{
    int width;
    int height;
    QByteArray bytes;
};

// Writes the directory, then the pictures in the same order. The sizes in the directory come from
// the caller and are not compared with the pictures; type is 1 for icons and 2 for cursors.
QByteArray icoFile(const QList<IconImage> &images, int type = 1)
{
    QByteArray file;
    putLe(file, 0, 2);
    putLe(file, type, 2);
    putLe(file, images.size(), 2);
    // The first picture follows the 6-byte header and 16 bytes per entry, so with two pictures it
    // starts at 38. Each later one starts where the previous one ends.
    int at = 6 + 16 * int(images.size());
    for (const IconImage &image : images) {
        // A side has one byte here, in which 256 becomes 0, the value the format reserves for it.
        file.append(char(image.width & 0xff)).append(char(image.height & 0xff)).append('\0').append('\0');
        putLe(file, 1, 2);
        putLe(file, 32, 2);
        putLe(file, image.bytes.size(), 4);
        putLe(file, at, 4);
        at += image.bytes.size();
    }
    for (const IconImage &image : images)
        file.append(image.bytes);
    return file;
}

// A paletted bitmap as icons hold it: the header without its file header,
// twice the height for the mask that follows the colour rows.
QByteArray icoBitmap(int width, int height)
{
    const int colours = 6;
    QByteArray bitmap;
    putLe(bitmap, 40, 4);
    putLe(bitmap, width, 4);
    putLe(bitmap, 2 * height, 4);
    putLe(bitmap, 1, 2);
    putLe(bitmap, 8, 2);
    // Compression, data size and the two resolutions, all left at zero; with the two fields after
    // them the header reaches its 40 bytes.
    bitmap.append(QByteArray(16, '\0'));
    putLe(bitmap, colours, 4);
    putLe(bitmap, 0, 4);
    for (int i = 0; i < colours; ++i)
        bitmap.append(char(i * 40)).append(char(200 - i * 30)).append(char(i * 17)).append('\0');
    for (int y = height - 1; y >= 0; --y) {
        QByteArray row;
        for (int x = 0; x < width; ++x)
            row.append(char(paletteIndex(x, y, colours)));
        // Colour rows are padded to four bytes, 13 pixels to 16, and run from the bottom up like
        // the mask rows below.
        bitmap.append(row.leftJustified((width + 3) / 4 * 4, '\0'));
    }
    for (int y = height - 1; y >= 0; --y) {
        QByteArray row;
        BitPacker packer(&row);
        // A set bit in the mask means transparent, so column 0 is see-through here as well. Mask
        // rows are padded to 32 bits: 13 pixels take 4 bytes.
        for (int x = 0; x < width; ++x)
            packer.put(x == 0 ? 1 : 0, 1);
        packer.flush();
        bitmap.append(row.leftJustified((width + 31) / 32 * 4, '\0'));
    }
    return bitmap;
}

} // namespace

// The length counts the data alone, while the checksum covers the type and the data. type must be
// four characters; empty data is valid and is how IEND is written.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk;
    putBe(chunk, data.size(), 4);
    const QByteArray body = QByteArray(type) + data;
    chunk.append(body);
    putBe(chunk, crc32(body), 4);
    return chunk;
}

// idat goes in as given, so it must already be a zlib stream if the file is to decode. The sizes
// and depth are not checked against it, which lets a caller state any dimensions with little data.
QByteArray pngFile(int width, int height, int bitDepth, int colourType, const QByteArray &idat, bool interlaced)
{
    QByteArray header;
    putBe(header, width, 4);
    putBe(header, height, 4);
    header.append(char(bitDepth)).append(char(colourType)).append('\0').append('\0').append(char(interlaced ? 1 : 0));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", idat) +
           pngChunk("IEND", {});
}

QByteArray icoWithPng(const QByteArray &png, int width, int height, int type)
{
    return icoFile({{width, height, png}}, type);
}

// Both lengths include their own 8-byte headers: the entry's is 8 plus the PNG, the file's 16 plus
// the PNG. The entry type is fixed and does not follow the size of the picture.
QByteArray icnsWithPng(const QByteArray &png)
{
    QByteArray entry("ic09");
    putBe(entry, 8 + png.size(), 4);
    QByteArray file("icns");
    putBe(file, 8 + entry.size() + png.size(), 4);
    return file + entry + png;
}

// Writes an ordinary 16 by 16 JPEG and changes only the dimensions in its frame header, so the
// picture data still covers 16 by 16 pixels. Each side has 16 bits, and higher bits are lost.
QByteArray jpegWithFrame(int width, int height)
{
    QByteArray bytes = written(patternImage(QImage::Format_RGB32, 16, 16), "jpeg",
                               [](QImageWriter &w) { w.setQuality(20); });
    // The baseline frame marker is followed by two bytes of length and one of precision, which
    // puts the height at 5 and the width at 7, high byte first. This relies on the writer
    // producing a baseline file, as a progressive one has another marker.
    const qsizetype frame = bytes.indexOf(QByteArrayLiteral("\xff\xc0"));
    bytes[frame + 5] = char(height >> 8);
    bytes[frame + 6] = char(height);
    bytes[frame + 7] = char(width >> 8);
    bytes[frame + 8] = char(width);
    return bytes;
}

// Encodes everything anew on each call, so a caller that needs the list more than once does better
// to keep it.
QList<Sample> all()
{
    QList<Sample> samples;
    auto add = [&](const QByteArray &name, const char *type, const QByteArray &bytes) {
        samples.append({name, QString::fromLatin1(type), bytes});
    };
    const QString png = QStringLiteral("image/png");

    struct PngKind { int colourType; QList<int> depths; };
    // Each colour type with the bit depths PNG allows for it. Interlacing is added only at the
    // first depth of a type and at 8 bits, which gives 22 samples, with names such as
    // png-c3-d1-interlaced.
    const PngKind pngKinds[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    for (const PngKind &kind : pngKinds)
        for (int depth : kind.depths)
            for (bool interlaced : {false, true})
                if (!interlaced || depth == kind.depths.first() || depth == 8)
                    add("png-c" + QByteArray::number(kind.colourType) + "-d" + QByteArray::number(depth) +
                            (interlaced ? "-interlaced" : ""),
                        "image/png", pngSample(depth, kind.colourType, interlaced));
    add("png-qt-argb", "image/png", written(patternImage(), "png"));

    // These must match how bmpRow() packs its pixels: 5-6-5 with red on top, and for 32 bits the
    // bytes blue, green, red, alpha read as one little-endian number.
    const QList<quint32> masks565{0xf800, 0x07e0, 0x001f};
    const QList<quint32> masks8888{0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
    struct BmpKind { const char *name; BmpLayout layout; };
    // The values follow the order of the fields in BmpLayout: header size, width, height, bits,
    // compression, masks.
    const BmpKind bmpKinds[] = {
        {"bmp-core-24", {12, kWidth, kHeight, 24, 0, {}}},
        {"bmp-core-8", {12, kWidth, kHeight, 8, 0, {}}},
        {"bmp-info-1", {40, kWidth, kHeight, 1, 0, {}}},
        {"bmp-info-4", {40, kWidth, kHeight, 4, 0, {}}},
        {"bmp-info-8", {40, kWidth, kHeight, 8, 0, {}}},
        {"bmp-info-16", {40, kWidth, kHeight, 16, 0, {}}},
        {"bmp-info-24", {40, kWidth, kHeight, 24, 0, {}}},
        {"bmp-info-24-topdown", {40, kWidth, -kHeight, 24, 0, {}}},
        {"bmp-info-32", {40, kWidth, kHeight, 32, 0, {}}},
        {"bmp-info-rle8", {40, kWidth, kHeight, 8, 1, {}}},
        {"bmp-info-rle4", {40, kWidth, kHeight, 4, 2, {}}},
        {"bmp-info-bitfields-16", {40, kWidth, kHeight, 16, 3, masks565}},
        {"bmp-v4-32-alpha", {108, kWidth, kHeight, 32, 3, masks8888}},
        {"bmp-v5-32-alpha", {124, kWidth, kHeight, 32, 3, masks8888}},
        {"bmp-v5-24", {124, kWidth, kHeight, 24, 0, {}}},
    };
    for (const BmpKind &kind : bmpKinds)
        add(kind.name, "image/bmp", bmpFile(kind.layout));
    add("bmp-qt-rgb", "image/bmp", written(patternImage(QImage::Format_RGB32), "bmp"));

    // 33 by 17 is one more than a multiple of 8 and of 16 on both sides, so the last blocks are
    // only partly covered by the picture.
    add("jpeg-baseline", "image/jpeg", written(patternImage(QImage::Format_RGB32, 33, 17), "jpeg"));
    add("jpeg-gray", "image/jpeg", written(patternImage(QImage::Format_Grayscale8, 33, 17), "jpeg"));
    add("jpeg-progressive", "image/jpeg", written(patternImage(QImage::Format_RGB32, 33, 17), "jpeg",
                                                  [](QImageWriter &w) { w.setProgressiveScanWrite(true); }));
    add("jpeg-optimized", "image/jpeg", written(patternImage(QImage::Format_RGB32, 33, 17), "jpeg",
                                                [](QImageWriter &w) { w.setOptimizedWrite(true); w.setQuality(95); }));

    add("gif", "image/gif", gifSample(false, false, false));
    add("gif-interlaced", "image/gif", gifSample(true, false, false));
    add("gif-local-table-transparent", "image/gif", gifSample(false, true, true));

    add("tiff-rgb", "image/tiff", written(patternImage(QImage::Format_RGB32), "tiff"));
    add("tiff-argb-lzw", "image/tiff", written(patternImage(), "tiff", [](QImageWriter &w) { w.setCompression(1); }));
    add("tiff-gray", "image/tiff", written(patternImage(QImage::Format_Grayscale8), "tiff"));
    add("tiff-mono", "image/tiff", written(patternImage(QImage::Format_Mono), "tiff"));
    struct TiffKind { const char *name; TiffLayout layout; };
    // The values follow the order of the fields in TiffLayout. Where a tile size is given, the
    // rows per strip are 0 because they are not read.
    const TiffKind tiffKinds[] = {
        {"tiff-none-strips", {kWidth, kHeight, TiffNone, 4}},
        {"tiff-packbits", {kWidth, kHeight, TiffPackBits, 4}},
        {"tiff-packbits-planes", {kWidth, kHeight, TiffPackBits, 4, 0, true}},
        {"tiff-packbits-lsb-first", {kWidth, kHeight, TiffPackBits, 4, 0, false, false, true}},
        // Strips of this size are where libtiff took deflate data cut short
        // as whole; 11 strips of 4 rows, or one.
        {"tiff-deflate", {61, 43, TiffAdobeDeflate, 43}},
        {"tiff-deflate-strips", {61, 43, TiffDeflate, 4}},
        {"tiff-deflate-tiles", {40, 20, TiffDeflate, 0, 16}},
        {"tiff-none-tiles-gray", {64, 32, TiffNone, 0, 32, false, true}},
        {"tiff-jpeg-gray", {33, 17, TiffJpeg, 8}},
    };
    for (const TiffKind &kind : tiffKinds)
        add(kind.name, "image/tiff", tiffSample(kind.layout));
    add("tiff-indexed-lzw", "image/tiff", written(patternImage(QImage::Format_Indexed8), "tiff",
                                                  [](QImageWriter &w) { w.setCompression(1); }));

    add("webp-lossy", "image/webp", written(patternImage(QImage::Format_RGB32, 33, 17), "webp"));
    add("webp-lossy-alpha", "image/webp", written(patternImage(), "webp"));
    // Qt's WebP writer switches to lossless coding at quality 100; the two samples before it use
    // the default quality.
    add("webp-lossless", "image/webp", written(patternImage(), "webp", [](QImageWriter &w) { w.setQuality(100); }));

    add("ico", "image/x-icon", written(patternImage(QImage::Format_ARGB32, 16, 16), "ico"));
    const QByteArray iconPng = written(patternImage(QImage::Format_ARGB32, 16, 16), "png");
    add("ico-png", "image/x-icon", icoWithPng(iconPng, 16, 16));
    // Two pictures of different sizes and encodings in one file, so the second can only be found
    // through its offset in the directory.
    add("ico-bitmap-and-png", "image/x-icon", icoFile({{13, 11, icoBitmap(13, 11)}, {16, 16, iconPng}}));
    // A directory that gives 0 (for 256): the size is the bitmap's own.
    add("ico-bitmap-size-in-header", "image/x-icon", icoFile({{0, 0, icoBitmap(13, 11)}}));
    add("cur-png", "image/x-win-bitmap", icoWithPng(iconPng, 16, 16, 2));
    add("icns-png", "image/x-icns", icnsWithPng(iconPng));
    add("cur", "image/x-win-bitmap", written(patternImage(QImage::Format_ARGB32, 16, 16), "cur"));
    add("icns", "image/x-icns", written(patternImage(QImage::Format_ARGB32, 16, 16), "icns"));
    add("wbmp", "image/vnd.wap.wbmp", written(patternImage(QImage::Format_Mono), "wbmp"));

    add("tga-rgb24", "image/x-tga", tgaSample(24, false));
    add("tga-rgb32-topdown", "image/x-tga", tgaSample(32, true));
    add("tga-rgb16", "image/x-tga", tgaSample(16, false));

    add("pnm-p1", "image/x-portable-bitmap", pnmSample(1, 1));
    add("pnm-p2", "image/x-portable-graymap", pnmSample(2, 255));
    add("pnm-p2-max15", "image/x-portable-graymap", pnmSample(2, 15));
    add("pnm-p3", "image/x-portable-pixmap", pnmSample(3, 255));
    add("pnm-p4", "image/x-portable-bitmap", pnmSample(4, 1));
    add("pnm-p5", "image/x-portable-graymap", pnmSample(5, 255));
    add("pnm-p5-16bit", "image/x-portable-graymap", pnmSample(5, 65535));
    add("pnm-p6", "image/x-portable-pixmap", pnmSample(6, 255));
    add("pnm-p6-16bit", "image/x-portable-pixmap", pnmSample(6, 65535));

    add("xbm", "image/x-xbitmap", xbmSample());
    add("xbm-qt", "image/x-xbitmap", written(patternImage(QImage::Format_Mono), "xbm"));
    add("xpm", "image/x-xpixmap", written(patternImage(), "xpm"));
    add("xpm-indexed", "image/x-xpixmap", written(patternImage(QImage::Format_Indexed8), "xpm"));
    return samples;
}

} // namespace SampleImages
