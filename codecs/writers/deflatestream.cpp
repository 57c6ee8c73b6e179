// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/writers/deflatestream.h"

#include "base/growablebuffer.h"
#include "codecs/writers/literalcode.h"

#include <QtEndian>

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>

namespace Deflate {

namespace {

// Deflate's bit stream, least significant bit first.
class BitWriter
{
public:
    explicit BitWriter(GrowableBuffer &out) : m_out(out) {}

    // Between calls fewer than 32 bits are pending, so up to 32 more fit the 64-bit buffer. The
    // value must have no bits set above count, as they would mix with what follows. Four bytes are
    // stored without a check, so the caller reserves room beforehand.
    void put(quint32 value, int count)
    {
        m_bits |= quint64(value) << m_count;
        m_count += count;
        if (m_count >= 32) {
            qToLittleEndian(quint32(m_bits), m_out.end());
            m_out.grow(4);
            m_bits >>= 32;
            m_count -= 32;
        }
    }

    // The hot loop, with the bit buffer in registers: byte stores could
    // alias the members.
    void putLiterals(const uchar *data, qsizetype size, const LiteralCode &code)
    {
        // The members are copied to locals here and written back after both loops. The output
        // pointer is held throughout, so all the room must be reserved before the call.
        quint64 bits = m_bits;
        int count = m_count;
        uchar *out = m_out.end();
        uchar *const start = out;
        qsizetype i = 0;
        for (; i + 1 < size; i += 2) {
            // The first byte goes in the low half of the index, so its code comes out in the lower
            // bits and is sent first.
            const quint32 e = code.pair(quint32(data[i]) | quint32(data[i + 1]) << 8);
            bits |= quint64(e & 0xffffff) << count;
            count += int(e >> 24);
            // Draining after each pair leaves at most 31 bits, and a pair adds at most 24, so the
            // buffer never holds more than 55.
            if (count >= 32) {
                const quint32 word = qToLittleEndian(quint32(bits));
                std::memcpy(out, &word, 4);
                out += 4;
                bits >>= 32;
                count -= 32;
            }
        }
        // Takes the single byte left over when size is odd.
        for (; i < size; ++i) {
            const quint32 e = code.entry(data[i]);
            bits |= quint64(e & 0xffff) << count;
            count += int(e >> 16);
            if (count >= 32) {
                const quint32 word = qToLittleEndian(quint32(bits));
                std::memcpy(out, &word, 4);
                out += 4;
                bits >>= 32;
                count -= 32;
            }
        }
        m_out.grow(out - start);
        m_bits = bits;
        m_count = count;
    }

    // Pads to a whole byte and writes what is pending.
    void align()
    {
        // For 11 pending bits this writes two bytes, the second with five zero bits on top.
        // Afterwards nothing is pending, so bytes may be put into the buffer directly.
        while (m_count > 0) {
            m_out.end()[0] = uchar(m_bits);
            m_out.grow(1);
            m_bits >>= 8;
            m_count = std::max(0, m_count - 8);
        }
        m_bits = 0;
    }

private:
    GrowableBuffer &m_out;
    quint64 m_bits = 0;
    int m_count = 0;
};

// ISA-L's level 1. A band other than the last ends on a sync flush, which
// aligns it to a byte so that the bands join into one stream.
class MatchingPacker : public Packer
{
public:
    MatchingPacker(GrowableBuffer &chunk, bool last)
        : m_chunk(chunk), m_last(last), m_levelBuffer(new uchar[ISAL_DEF_LVL1_DEFAULT]),
          m_stream(std::make_unique<isal_zstream>())
    {
        isal_deflate_init(m_stream.get());
        // These settings follow isal_deflate_init() because it resets the stream to its defaults.
        m_stream->level = 1;
        m_stream->level_buf = m_levelBuffer.get();
        m_stream->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
        m_stream->gzip_flag = IGZIP_DEFLATE;
    }

    void feed(uchar *data, qsizetype size, bool end) override
    {
        isal_zstream *stream = m_stream.get();
        stream->next_in = data;
        stream->avail_in = quint32(size);
        // Only the band's final piece is flushed or ends the stream. Earlier pieces use NO_FLUSH,
        // so that matches and blocks can run on across feed() calls.
        stream->flush = end && !m_last ? SYNC_FLUSH : NO_FLUSH;
        stream->end_of_stream = end && m_last ? 1 : 0;
        for (;;) {
            m_chunk.reserveRoom(64 * 1024);
            // avail_out is a 32-bit field, so the room offered in one round is capped at 1 GiB;
            // the loop comes back for more.
            const qsizetype room = std::min<qsizetype>(m_chunk.room(), qsizetype(1) << 30);
            stream->next_out = m_chunk.end();
            stream->avail_out = quint32(room);
            // Any error is thrown as bad_alloc, which runBands() turns into a band that is not ok.
            if (isal_deflate(stream) != COMP_OK)
                throw std::bad_alloc();
            m_chunk.grow(room - stream->avail_out);
            // Spare output room shows that the compressor was not stopped by a full buffer. With
            // end_of_stream set that is not enough: the loop goes on until the trailing bits of
            // the final block are out too.
            const bool drained = stream->avail_in == 0 && stream->avail_out > 0;
            if (drained && (!stream->end_of_stream || stream->internal_state.state == ZSTATE_END))
                return;
        }
    }

private:
    GrowableBuffer &m_chunk;
    bool m_last;
    std::unique_ptr<uchar[]> m_levelBuffer;
    std::unique_ptr<isal_zstream> m_stream;
};

// One dynamic Huffman block of literals a band. A band other than the last
// ends with an empty stored block, as a sync flush does.
class LiteralPacker : public Packer
{
public:
    LiteralPacker(GrowableBuffer &chunk, bool last, const LiteralCode &code)
        : m_chunk(chunk), m_bits(chunk), m_last(last), m_code(code)
    {
        // The block header needs at most 17 + 19 * 3 + 259 * 7 = 1887 bits, or 236 bytes, so this
        // room is ample.
        m_chunk.reserveRoom(1024);
        writeBlockHeader();
    }

    void feed(uchar *data, qsizetype size, bool end) override
    {
        // 12 bits a byte at the most.
        m_chunk.reserveRoom(size * 2 + 64);
        // Bits short of a full word stay in m_bits until the next piece, so the pieces form one
        // unbroken block.
        m_bits.putLiterals(data, size, m_code);
        if (!end)
            return;
        // Symbol 256 closes the block, and is sent once a band.
        const quint32 e = m_code.entry(256);
        m_bits.put(e & 0xffff, int(e >> 16));
        if (!m_last) {
            m_bits.put(0, 3); // not final, stored
            m_bits.align();
            // After the three header bits and the padding, a stored block holds its length, 0, and
            // the complement, 0xffff. It carries no data and leaves the band on a byte boundary.
            std::memcpy(m_chunk.end(), "\x00\x00\xff\xff", 4);
            m_chunk.grow(4);
        } else {
            m_bits.align();
        }
    }

private:
    void writeBlockHeader()
    {
        static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        // 257 literal codes (no lengths), two distance codes of one bit
        // (unused; zlib writes the same when a block has no matches).
        std::vector<uchar> lengths = m_code.lengths();
        lengths.push_back(1);
        lengths.push_back(1);
        std::vector<quint64> counts(19, 0);
        // The code lengths are themselves Huffman coded. Symbols 16 to 18, the repeat codes, keep
        // a count of zero and get no code, so each length is written out singly.
        for (uchar l : lengths)
            ++counts[l];
        // The limit is 7 because each of these lengths is sent in three bits.
        const std::vector<uchar> lengthLengths = LiteralCode::codeLengths(counts, 7);
        const std::vector<quint32> lengthCodes = LiteralCode::canonicalCodes(lengthLengths);

        m_bits.put(m_last ? 1 : 0, 1);
        m_bits.put(2, 2);  // dynamic Huffman codes
        // The three counts are stored less their minimum: 257 - 257 = 0, 2 - 1 = 1 and 19 - 4 =
        // 15.
        m_bits.put(0, 5);  // 257 literal/length codes
        m_bits.put(1, 5);  // 2 distance codes
        m_bits.put(15, 4); // 19 code length codes
        for (int symbol : kOrder)
            m_bits.put(lengthLengths[size_t(symbol)], 3);
        for (uchar l : lengths)
            m_bits.put(lengthCodes[l], lengthLengths[l]);
    }

    GrowableBuffer &m_chunk;
    BitWriter m_bits;
    bool m_last;
    // Held by reference, so the code must outlive the packer.
    const LiteralCode &m_code;
};

} // namespace

// Writes five bytes and needs out to be on a byte boundary: the final flag with block type 0, then
// the length and its complement, low byte first. A length of 65535 gives ff ff 00 00. Larger
// values would be cut to 16 bits.
void putStoredHeader(uchar *out, qsizetype length, bool final)
{
    out[0] = final ? 1 : 0;
    qToLittleEndian(quint16(length), out + 1);
    qToLittleEndian(quint16(~length), out + 3);
}

std::unique_ptr<Packer> matchingPacker(GrowableBuffer &chunk, bool last)
{
    return std::make_unique<MatchingPacker>(chunk, last);
}

std::unique_ptr<Packer> literalPacker(GrowableBuffer &chunk, bool last, const LiteralCode &code)
{
    return std::make_unique<LiteralPacker>(chunk, last, code);
}

// Compresses all of data in one call and throws the result away, keeping just its size. Both
// data.size() and limit are passed on as 32-bit values. Errors other than a full buffer give -1 as
// well.
qsizetype matchedSize(std::vector<uchar> &data, qsizetype limit)
{
    std::unique_ptr<uchar[]> packed(new uchar[size_t(limit + 1)]);
    std::unique_ptr<uchar[]> levelBuffer(new uchar[ISAL_DEF_LVL1_DEFAULT]);
    auto stream = std::make_unique<isal_zstream>();
    isal_deflate_stateless_init(stream.get());
    stream->level = 1;
    stream->level_buf = levelBuffer.get();
    stream->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    stream->gzip_flag = IGZIP_DEFLATE;
    stream->end_of_stream = 1;
    stream->next_in = data.data();
    stream->avail_in = quint32(data.size());
    stream->next_out = packed.get();
    stream->avail_out = quint32(limit);
    return isal_deflate_stateless(stream.get()) == COMP_OK ? qsizetype(stream->total_out) : -1;
}

} // namespace Deflate
