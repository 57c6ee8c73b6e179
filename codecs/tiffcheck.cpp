// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/formatcheck.h"

#include <isa-l/igzip_lib.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

using namespace FormatCheck;

// ---- TIFF: the first directory and every strip or tile it lists are
// there, and each one's data decodes to all the bytes of its rows before its
// byte count ends. libtiff takes several kinds of strip whose count falls
// short of its data without a word: deflate whose checksum and last codes
// are cut (the last pixels then wrong), LZW cut before its end code, an
// uncompressed strip (whose count it replaces by its own reckoning). So the
// data of each compression is walked as its decoder would, counting what it
// gives; compressions whose data cannot be walked here (fax codes, LZMA,
// zstd, old-style JPEG...) are not taken.
namespace {

// What JPEG strips can hold has no proven bound: a ratio no real picture
// reaches, beyond which the picture is taken for a bomb. The memory budget
// still stands behind it.
constexpr qint64 kUnprovenRatio = 4096;

enum Compression : quint32 {
    None = 1,
    Lzw = 5,
    Jpeg = 7,
    Deflate = 8,
    AdobeDeflate = 32946,
    PackBits = 32773,
};

// PackBits: a count byte, then that many literal bytes or one byte to
// repeat; -128 is no operation.
bool packBitsFill(const Bytes &data, qint64 wanted)
{
    qint64 out = 0, at = 0;
    while (out < wanted) {
        if (!data.has(at, 1))
            return false;
        const int n = qint8(data.u8(at++));
        if (n >= 0) {
            if (!data.has(at, n + 1))
                return false;
            at += n + 1;
            out += n + 1;
        } else if (n != -128) {
            if (!data.has(at, 1))
                return false;
            ++at;
            out += 1 - n;
        }
    }
    return true;
}

// LZW as TIFF writes it: codes of 9 to 12 bits, most significant bit first,
// widened one code early, and ended by the end-of-information code, which
// must come within the data after every byte of the rows. Old-style data
// (least significant bit first, widened on time) begins with a 0 byte
// followed by an odd one, as libtiff tells them apart.
template <bool oldStyle>
bool lzwFillIn(const Bytes &data, qint64 wanted)
{
    constexpr int kClear = 256, kEnd = 257;
    constexpr int early = oldStyle ? 0 : 1;
    const uchar *bytes = data.data();
    const qint64 size = data.size();
    quint64 bits = 0;
    int held = 0;
    qint64 at = 0;
    std::vector<quint16> length(4096, 1);
    int width = 9, next = kEnd + 1, previous = -1;
    qint64 out = 0;
    while (true) {
        while (held < width && at < size) {
            if constexpr (oldStyle)
                bits |= quint64(bytes[at++]) << held;
            else
                bits = (bits << 8) | bytes[at++];
            held += 8;
        }
        if (held < width)
            return false;
        const int mask = (1 << width) - 1;
        int code;
        if constexpr (oldStyle) {
            code = int(bits & mask);
            bits >>= width;
        } else {
            code = int((bits >> (held - width)) & mask);
        }
        held -= width;
        if (code == kEnd)
            return out >= wanted;
        if (code == kClear) {
            width = 9;
            next = kEnd + 1;
            previous = -1;
            continue;
        }
        int produced;
        if (previous < 0) {
            if (code > 255)
                return false;
            produced = 1;
        } else {
            if (code > next)
                return false;
            produced = code < next ? length[code] : length[previous] + 1;
            if (next < 4096) {
                length[next] = quint16(std::min(length[previous] + 1, 4096));
                ++next;
            }
            if (next + early >= (1 << width) && width < 12)
                ++width;
        }
        out = std::min(out + produced, kHuge);
        previous = code;
    }
}

bool lzwFill(const Bytes &data, qint64 wanted)
{
    const bool oldStyle = data.size() >= 2 && data.u8(0) == 0 && (data.u8(1) & 1);
    return oldStyle ? lzwFillIn<true>(data, wanted) : lzwFillIn<false>(data, wanted);
}

// Deflate in its zlib wrapping: the stream must end, its checksum checked,
// within the data, and give every byte of the rows; more than `most`
// (some writers fill a short last strip to the full strip height) is not a
// strip but a bomb. The output is counted, not kept.
class DeflateWalk
{
public:
    bool fills(const Bytes &data, qint64 wanted, qint64 most)
    {
        if (data.size() > qint64(UINT32_MAX))
            return false;
        isal_inflate_init(m_state.get());
        m_state->crc_flag = ISAL_ZLIB;
        m_state->next_in = const_cast<uint8_t *>(data.data());
        m_state->avail_in = uint32_t(data.size());
        qint64 out = 0;
        while (out <= most) {
            m_state->next_out = m_scratch.data();
            m_state->avail_out = uint32_t(m_scratch.size());
            if (isal_inflate(m_state.get()) != ISAL_DECOMP_OK)
                return false;
            const qint64 produced = qint64(m_scratch.size()) - m_state->avail_out;
            out += produced;
            if (m_state->block_state == ISAL_BLOCK_FINISH)
                return out >= wanted && out <= most;
            if (produced == 0 && m_state->avail_in == 0)
                return false; // the data ends before the stream does
        }
        return false;
    }

private:
    std::unique_ptr<inflate_state> m_state = std::make_unique<inflate_state>();
    std::array<uint8_t, 1 << 16> m_scratch;
};

// Reverses the bits of every byte, for LZW and PackBits data stored with
// the least significant bit first (FillOrder 2), which libtiff reverses
// before decoding. (For deflate and JPEG it may not; either way a wrong
// guess only refuses the picture.)
QByteArray reversedBits(const Bytes &data)
{
    QByteArray bytes = data.toByteArray();
    for (char &c : bytes) {
        uint v = uchar(c), r = 0;
        for (int i = 0; i < 8; ++i)
            r |= ((v >> i) & 1) << (7 - i);
        c = char(r);
    }
    return bytes;
}

} // namespace

bool FormatCheck::tiffIsComplete(const Bytes &b)
{
    const bool little = b.startsWith("II*\0", 4);
    if (!little && !b.startsWith("MM\0*", 4))
        return false;
    auto get = [&](qint64 at, int count) { return little ? b.le(at, count) : b.be(at, count); };
    const qint64 ifd = get(4, 4);
    const qint64 entries = get(ifd, 2);
    if (!b.has(ifd, 2 + 12 * entries))
        return false;
    qint64 width = 0, height = 0, bitsPerSample = 1, samples = 1, compression = None, photometric = -1;
    qint64 rowsPerStrip = kHuge, planar = 1, fillOrder = 1, tileWidth = 0, tileLength = 0;
    qint64 subsampleX = 2, subsampleY = 2;
    struct Array { qint64 count = 0, type = 0, at = 0; } offsets, counts;
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 e = ifd + 2 + 12 * i;
        const quint32 tag = get(e, 2), type = get(e + 2, 2), count = get(e + 4, 4);
        static const int sizeOf[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
        const int typeSize = type < 14 ? sizeOf[type] : 8;
        const qint64 valueAt = typeSize * qint64(count) <= 4 ? e + 8 : qint64(get(e + 8, 4));
        // libtiff takes a colour map or any other array cut short as it is.
        if (!b.has(valueAt, typeSize * qint64(count)))
            return false;
        const int size = type == 3 || type == 4 || type == 1 ? typeSize : 0;
        const qint64 first = size ? get(valueAt, size) : 0;
        switch (tag) {
        case 256: width = first; break;
        case 257: height = first; break;
        case 258: bitsPerSample = first; break;
        case 259: compression = first; break;
        case 262: photometric = first; break;
        case 266: fillOrder = first; break;
        case 277: samples = first; break;
        case 278: rowsPerStrip = first ? first : kHuge; break;
        case 284: planar = first; break;
        case 322: tileWidth = first; break;
        case 323: tileLength = first; break;
        case 530:
            subsampleX = first;
            subsampleY = count > 1 && size ? get(valueAt + size, size) : 0;
            break;
        case 273: case 324: offsets = {count, size, valueAt}; break;
        case 279: case 325: counts = {count, size, valueAt}; break;
        }
    }
    if (width == 0 || height == 0 || samples == 0 || bitsPerSample == 0 || offsets.count == 0 ||
        !offsets.type || !counts.type || !b.has(offsets.at, offsets.count * offsets.type) ||
        !b.has(counts.at, counts.count * counts.type))
        return false;
    if (compression != None && compression != Lzw && compression != Jpeg && compression != Deflate &&
        compression != AdobeDeflate && compression != PackBits)
        return false;

    // What one strip or tile decodes to, as libtiff sizes it: a plane of one
    // sample each where samples are stored apart; blocks of subsampled
    // chroma where YCbCr is stored whole without JPEG.
    const bool tiled = tileWidth > 0 || tileLength > 0;
    const bool separate = planar == 2;
    const qint64 segmentWidth = tiled ? tileWidth : width;
    const qint64 pixelBits = product({bitsPerSample, separate ? 1 : samples});
    const bool subsampled = photometric == 6 && !separate && compression != Jpeg;
    if (subsampled && (subsampleX < 1 || subsampleX > 4 || subsampleY < 1 || subsampleY > 4))
        return false;
    auto segmentBytes = [&](qint64 rows) {
        if (!subsampled)
            return product({rows, rowBytes(segmentWidth, pixelBits)});
        const qint64 blocks = (segmentWidth + subsampleX - 1) / subsampleX;
        const qint64 blockRow = rowBytes(blocks, product({subsampleX * subsampleY + 2, bitsPerSample}));
        return product({(rows + subsampleY - 1) / subsampleY, blockRow});
    };
    const qint64 planes = separate ? samples : 1;
    qint64 perPlane, segmentRows;
    if (tiled) {
        if (tileWidth <= 0 || tileLength <= 0)
            return false;
        perPlane = product({(width + tileWidth - 1) / tileWidth, (height + tileLength - 1) / tileLength});
        segmentRows = tileLength;
    } else {
        segmentRows = std::min(rowsPerStrip, height);
        perPlane = (height + segmentRows - 1) / segmentRows;
    }
    const qint64 segments = product({perPlane, planes});
    if (offsets.count < segments || counts.count < segments)
        return false;

    std::optional<DeflateWalk> deflate;
    qint64 stored = 0;
    for (qint64 i = 0; i < segments; ++i) {
        const qint64 at = get(offsets.at + i * offsets.type, int(offsets.type));
        const qint64 length = get(counts.at + i * counts.type, int(counts.type));
        if (!b.has(at, length))
            return false;
        stored = std::min(stored + length, kHuge);
        // Each strip of a JPEG-compressed TIFF is a JPEG picture of its own,
        // which ends with its own marker.
        if (compression == Jpeg) {
            if (!jpegIsComplete(b.sub(at, length)))
                return false;
            continue;
        }
        const qint64 rows = tiled ? segmentRows : std::min(segmentRows, height - (i % perPlane) * segmentRows);
        const qint64 wanted = segmentBytes(rows);
        const bool reverse = fillOrder == 2 && (compression == Lzw || compression == PackBits);
        const QByteArray reversed = reverse ? reversedBits(b.sub(at, length)) : QByteArray();
        const Bytes data = reverse ? Bytes(reversed) : b.sub(at, length);
        bool filled = false;
        switch (compression) {
        case None: filled = length >= wanted; break;
        case PackBits: filled = packBitsFill(data, wanted); break;
        case Lzw: filled = lzwFill(data, wanted); break;
        default:
            if (!deflate)
                deflate.emplace();
            filled = deflate->fills(data, wanted, segmentBytes(segmentRows) + kSlackBytes);
            break;
        }
        if (!filled)
            return false;
    }
    // The rows of every other compression were counted as they decode.
    if (compression != Jpeg)
        return true;
    return canHold(product({stored, kUnprovenRatio}), product({height, rowBytes(width, product({bitsPerSample, samples}))}));
}
