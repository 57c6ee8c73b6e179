// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

class GrowableBuffer;
class LiteralCode;

// The PNG writer's deflate streams. The picture's rows are cut into bands
// packed side by side, each band a piece of one zlib stream: every band but
// the last ends on a byte boundary with a non-final block, so that the
// pieces joined in order are the whole stream.
namespace Deflate {

// The zlib header of the whole stream: deflate, 32 KiB window, fastest.
constexpr uchar kZlibHeader[2] = {0x78, 0x01};

// The largest stored block.
constexpr qsizetype kStoredBlock = 65535;
constexpr int kStoredHeader = 5;

// raw bytes in stored blocks, with their headers.
inline qsizetype storedSize(qsizetype raw)
{
    return raw + kStoredHeader * ((raw + kStoredBlock - 1) / kStoredBlock);
}

// The header of a stored block of length bytes at out.
void putStoredHeader(uchar *out, qsizetype length, bool final);

// Packs the pieces of one band into its chunk buffer.
class Packer
{
public:
    virtual ~Packer() = default;
    // The last piece of the band has end set. Throws std::bad_alloc when
    // the buffer cannot grow.
    virtual void feed(uchar *data, qsizetype size, bool end) = 0;
};

// ISA-L's level 1: for pictures with long repeats.
std::unique_ptr<Packer> matchingPacker(GrowableBuffer &chunk, bool last);
// Literals alone under one Huffman code: for photos.
std::unique_ptr<Packer> literalPacker(GrowableBuffer &chunk, bool last, const LiteralCode &code);

// The size of data under ISA-L's level 1, or -1 where it does not fit in
// limit bytes.
qsizetype matchedSize(std::vector<uchar> &data, qsizetype limit);

} // namespace Deflate
