// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/pngscanlines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Png {
namespace {

// Picks the neighbour nearest to a + b - c, where a is left, b above and c above left. The three
// distances reduce to the differences here: with a = 10, b = 20, c = 12 they are 8, 2 and 6, so b
// is chosen. Ties go to a, then b, and the order of the tests must stay so.
int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

#if defined(__SSE2__)
// SSE2 has no 16-bit absolute value. The larger of v and -v serves, since the differences here
// stay within 510 either way.
__m128i absolute(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Pixels of three or four bytes, one at a time in 16-bit lanes: each
// depends on the one to its left, so the lanes are the channels.
template <int kBpp>
void paethRow(const uchar *raw, const uchar *prev, uchar *cur, qsizetype bytes)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    // Four bytes are loaded and stored even for three-byte pixels, so all three rows need slack
    // past their end. The stray fourth byte in cur is overwritten by the next pixel, and for the
    // same reason cur must not share memory with raw.
    for (qsizetype i = 0; i < bytes; i += kBpp) {
        quint32 pb, px;
        std::memcpy(&pb, prev + i, 4);
        std::memcpy(&px, raw + i, 4);
        const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(pb)), zero);
        const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(px)), zero);
        const __m128i toA = _mm_sub_epi16(b, c);
        const __m128i toB = _mm_sub_epi16(a, c);
        const __m128i da = absolute(toA), db = absolute(toB), dc = absolute(_mm_add_epi16(toA, toB));
        const __m128i least = _mm_min_epi16(dc, _mm_min_epi16(da, db));
        // Equal distances set several comparisons at once, so each mask excludes the ones before
        // it. Exactly one is set in each lane, with the same a, b, c preference as paeth().
        const __m128i useA = _mm_cmpeq_epi16(least, da);
        const __m128i useB = _mm_andnot_si128(useA, _mm_cmpeq_epi16(least, db));
        const __m128i useC = _mm_andnot_si128(_mm_or_si128(useA, useB), _mm_set1_epi16(-1));
        const __m128i nearest =
            _mm_or_si128(_mm_or_si128(_mm_and_si128(useA, a), _mm_and_si128(useB, b)), _mm_and_si128(useC, c));
        // The sum wraps modulo 256. Without the mask the saturating pack would turn 200 + 100 into
        // 255 instead of 44.
        a = _mm_and_si128(_mm_add_epi16(x, nearest), _mm_set1_epi16(0xff));
        const quint32 out = quint32(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        std::memcpy(cur + i, &out, 4);
        c = b;
    }
}
#endif

} // namespace

// Bytes to the left are read back from cur, already unfiltered, so those loops must run left to
// right and bpp must be at least 1.
bool unfilter(int filter, const uchar *raw, const uchar *prev, uchar *cur, qsizetype bytes, int bpp)
{
    switch (filter) {
    case 0:
        std::memcpy(cur, raw, size_t(bytes));
        return true;
    case 1:
        // The first pixel has no left neighbour, which counts as zero. The minimum covers a row
        // shorter than one pixel.
        for (qsizetype i = 0; i < std::min<qsizetype>(bpp, bytes); ++i)
            cur[i] = raw[i];
        for (qsizetype i = bpp; i < bytes; ++i)
            cur[i] = uchar(raw[i] + cur[i - bpp]);
        return true;
    case 2:
        for (qsizetype i = 0; i < bytes; ++i)
            cur[i] = uchar(raw[i] + prev[i]);
        return true;
    case 3:
        for (qsizetype i = 0; i < std::min<qsizetype>(bpp, bytes); ++i)
            cur[i] = uchar(raw[i] + (prev[i] >> 1));
        // The sum is formed in int, so its ninth bit survives the halving.
        for (qsizetype i = bpp; i < bytes; ++i)
            cur[i] = uchar(raw[i] + ((cur[i - bpp] + prev[i]) >> 1));
        return true;
    case 4:
#if defined(__SSE2__)
        if (bpp == 4) {
            paethRow<4>(raw, prev, cur, bytes);
            return true;
        }
        if (bpp == 3) {
            paethRow<3>(raw, prev, cur, bytes);
            return true;
        }
#endif
        {
            // With left and upper left both zero, the Paeth choice always comes to the byte above.
            for (qsizetype i = 0; i < std::min<qsizetype>(bpp, bytes); ++i)
                cur[i] = uchar(raw[i] + prev[i]);
            for (qsizetype i = bpp; i < bytes; ++i)
                cur[i] = uchar(raw[i] + paeth(cur[i - bpp], prev[i], prev[i - bpp]));
        }
        return true;
    default:
        return false;
    }
}

void placeRow(const Lines &lines, const Pass &pass, int row, const uchar *s)
{
    const int y = pass.y0 + row * pass.dy;
    uchar *line = lines.pixels + qsizetype(y) * lines.bytesPerLine;
    auto *argb = reinterpret_cast<quint32 *>(line);
    const int n = pass.width;
    const int x0 = pass.x0, dx = pass.dx;
    const int depth = lines.depth;
    switch (lines.placement) {
    case Placement::Bytes:
        // The straight copy ignores x0, so a pass with dx of 1 has to start at column 0.
        if (dx == 1)
            std::memcpy(line, s, size_t(n));
        else
            for (int i = 0; i < n; ++i)
                line[x0 + i * dx] = s[i];
        break;
    case Placement::Packed:
    case Placement::Palette: {
        const int perByte = 8 / depth;
        const int mask = (1 << depth) - 1;
        const bool clamp = lines.placement == Placement::Palette;
        for (int i = 0; i < n; ++i) {
            // The leftmost pixel sits in the highest bits. At depth 2, pixel 5 is in byte 1 with a
            // shift of 4.
            const int shift = 8 - depth * (1 + i % perByte);
            int value = depth == 8 ? s[i] : (s[i / perByte] >> shift) & mask;
            if (clamp && value >= lines.colours)
                value = 0;
            line[x0 + i * dx] = uchar(value);
        }
        break;
    }
    case Placement::Bits:
    case Placement::InvertedBits: {
        const uchar flip = lines.placement == Placement::InvertedBits ? 0xff : 0;
        if (dx == 1) {
            for (qsizetype i = 0; i < pass.rowBytes; ++i)
                line[i] = uchar(s[i] ^ flip);
            break;
        }
        // Neighbouring bits belong to other passes, so one bit is set or cleared and the rest
        // kept. Column 10 is mask 0x20 of byte 1.
        for (int i = 0; i < n; ++i) {
            const bool bit = ((s[i >> 3] ^ flip) >> (7 - (i & 7))) & 1;
            const int x = x0 + i * dx;
            const uchar m = uchar(0x80 >> (x & 7));
            line[x >> 3] = uchar(bit ? line[x >> 3] | m : line[x >> 3] & ~m);
        }
        break;
    }
    case Placement::Rgb:
        for (int i = 0; i < n; ++i, s += 3)
            argb[x0 + i * dx] = 0xff000000u | quint32(s[0]) << 16 | quint32(s[1]) << 8 | s[2];
        break;
    case Placement::Rgba:
        for (int i = 0; i < n; ++i, s += 4)
            argb[x0 + i * dx] = quint32(s[3]) << 24 | quint32(s[0]) << 16 | quint32(s[1]) << 8 | s[2];
        break;
    case Placement::GreyAlpha:
        // The multiplication repeats the grey level in red, green and blue: 0x80 becomes 0x808080.
        for (int i = 0; i < n; ++i, s += 2)
            argb[x0 + i * dx] = quint32(s[1]) << 24 | quint32(s[0]) * 0x010101u;
        break;
    }
}

} // namespace Png
