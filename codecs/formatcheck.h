// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <initializer_list>

// What the checks of the several format families share; for their files
// only. The PNG and JPEG checks are used by the containers that embed them
// (an icon's PNG, a TIFF's JPEG strips) as well as on their own.
namespace FormatCheck {

// Decoded bytes allowed beyond what the data is proven to hold, so that a
// small picture never hangs on an estimate's last byte. Nothing larger than
// this comes from nothing.
constexpr qint64 kSlackBytes = qint64(1) << 20;
// Headers give sizes whose products overflow: these saturate far above any
// size of data.
constexpr qint64 kHuge = qint64(1) << 62;

// Bounds-checked reading of a range of the data: a read past its end gives
// 0, and `has` tells where that matters.
class Bytes
{
public:
    explicit Bytes(const QByteArray &bytes)
        : m_data(reinterpret_cast<const uchar *>(bytes.constData())), m_begin(0), m_end(bytes.size())
    {}
    Bytes(const uchar *data, qint64 begin, qint64 end) : m_data(data), m_begin(begin), m_end(end) {}

    qint64 size() const { return m_end - m_begin; }
    bool has(qint64 at, qint64 length) const { return at >= 0 && length >= 0 && at <= size() - length; }
    Bytes sub(qint64 at, qint64 length) const
    {
        return has(at, length) ? Bytes(m_data, m_begin + at, m_begin + at + length) : Bytes(m_data, 0, 0);
    }
    const uchar *data() const { return m_data + m_begin; }
    QByteArray toByteArray() const { return QByteArray(reinterpret_cast<const char *>(data()), size()); }
    uint u8(qint64 at) const { return has(at, 1) ? m_data[m_begin + at] : 0; }
    quint32 le(qint64 at, int count) const
    {
        quint32 value = 0;
        for (int i = count - 1; i >= 0; --i)
            value = (value << 8) | u8(at + i);
        return value;
    }
    quint32 be(qint64 at, int count) const
    {
        quint32 value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | u8(at + i);
        return value;
    }
    bool startsWith(const char *text, qint64 length) const
    {
        return has(0, length) && memcmp(m_data + m_begin, text, size_t(length)) == 0;
    }

private:
    const uchar *m_data;
    qint64 m_begin;
    qint64 m_end;
};

inline qint64 product(std::initializer_list<qint64> factors)
{
    qint64 result = 1;
    for (qint64 factor : factors) {
        if (factor <= 0)
            return 0;
        if (result > kHuge / factor)
            return kHuge;
        result *= factor;
    }
    return result;
}

// Whether data known to hold `held` decoded bytes can stand for `claimed`.
inline bool canHold(qint64 held, qint64 claimed)
{
    return claimed <= std::min(held, kHuge) + kSlackBytes;
}

inline qint64 rowBytes(qint64 width, qint64 bitsPerPixel)
{
    return (product({width, bitsPerPixel}) + 7) / 8;
}

bool pngIsComplete(const Bytes &b);
bool pngIsCutShort(const Bytes &b);
bool jpegIsComplete(const Bytes &b);
bool tiffIsComplete(const Bytes &b);
bool icoIsComplete(const Bytes &b);
bool icnsIsComplete(const Bytes &b);

} // namespace FormatCheck
