// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/writers/rowsource.h"

#include <algorithm>
#include <new>

namespace {

// Rows converted at a time: few enough to stay in cache, enough that
// QImage's set-up per conversion does not count.
constexpr int kStripRows = 16;

} // namespace

const uchar *RowSource::convertedRow(int y)
{
    if (m_strip.isNull() || y < m_stripTop || y >= m_stripTop + m_strip.height()) {
        const int rows = std::min(kStripRows, m_image.height() - y);
        QImage source(m_image.constScanLine(y), m_image.width(), rows, m_image.bytesPerLine(), m_image.format());
        // A palette picture converts through its colours.
        if (m_image.colorCount() > 0)
            source.setColorTable(m_image.colorTable());
        m_strip = source.convertToFormat(m_via);
        if (m_strip.isNull())
            throw std::bad_alloc();
        m_stripTop = y;
    }
    return m_strip.constScanLine(y - m_stripTop);
}

const std::array<uchar, 256> &bitReversal()
{
    static const std::array<uchar, 256> table = [] {
        std::array<uchar, 256> t{};
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                r |= ((i >> b) & 1) << (7 - b);
            t[size_t(i)] = uchar(r);
        }
        return t;
    }();
    return table;
}
