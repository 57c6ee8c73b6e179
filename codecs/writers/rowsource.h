// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QImage>

#include <array>

// The rows of a picture in one Qt format, for the writers: straight from the
// picture where it is in that format already, otherwise converted a strip of
// rows at a time, so that no converted copy of a whole (large) picture is
// ever made. Rows may be asked for in any order; top down is the cheap one.
class RowSource
{
public:
    // With Format_Invalid for via, the picture's own rows.
    RowSource(const QImage &image, QImage::Format via) : m_image(image), m_via(via) {}

    // Throws std::bad_alloc when a strip cannot be converted.
    const uchar *row(int y)
    {
        if (m_via == QImage::Format_Invalid)
            return m_image.constScanLine(y);
        return convertedRow(y);
    }

private:
    const uchar *convertedRow(int y);

    const QImage &m_image;
    const QImage::Format m_via;
    QImage m_strip;
    int m_stripTop = 0;
};

// Each byte with its bits in reverse order: a MonoLSB row as a Mono one.
const std::array<uchar, 256> &bitReversal();

inline void reverseBits(const uchar *src, uchar *dst, qsizetype bytes)
{
    const auto &reverse = bitReversal();
    for (qsizetype i = 0; i < bytes; ++i)
        dst[i] = reverse[src[i]];
}
