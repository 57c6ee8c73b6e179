// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QImage>

#include <functional>

class TClipboard;

// A raster picture. Assignment shares the pixels (QImage is implicitly
// shared), so handing a picture from one view to another copies nothing and a
// later change to either never shows in the other. A palette travels as the
// image's colour table.
class TBitmap
{
public:
    TBitmap() = default;
    TBitmap(const TBitmap &) = delete;
    TBitmap &operator=(const TBitmap &) = delete;

    int Width() const { return m_image.width(); }
    int Height() const { return m_image.height(); }
    bool Empty() const { return m_image.isNull() || m_image.width() == 0 || m_image.height() == 0; }

    const QImage &Image() const { return m_image; }
    void SetImage(const QImage &image);

    void Assign(const TBitmap &source);
    // Takes the clipboard's picture; on failure this bitmap is left as it was.
    // Defined with the rest of the clipboard exchange, in clipboard.cpp.
    void Assign(TClipboard *source);

    std::function<void()> OnChange;

private:
    void changed();

    QImage m_image;
};
