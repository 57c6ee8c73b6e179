#pragma once

#include <QImage>
#include <functional>
#include <memory>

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
    bool HasPalette() const { return !m_image.colorTable().isEmpty(); }
    bool Monochrome() const { return m_image.format() == QImage::Format_Mono || m_image.format() == QImage::Format_MonoLSB; }

    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool transparent);

    const QImage &Image() const { return m_image; }
    void SetImage(const QImage &image);

    void Assign(const TBitmap &source);
    // Takes the clipboard's picture; on failure this bitmap is left as it was.
    void Assign(TClipboard *source);

    std::function<void()> OnChange;

private:
    void Changed();

    QImage m_image;
    bool m_transparent = false;
};

// What an image view holds. Only bitmaps exist in this program, so the
// picture either holds one or nothing yet.
class TPicture
{
public:
    TPicture() = default;
    TPicture(const TPicture &) = delete;
    TPicture &operator=(const TPicture &) = delete;

    // Puts an empty bitmap in place when there is none, which counts as a change.
    TBitmap *Bitmap();
    bool HasBitmap() const { return m_bitmap != nullptr; }
    // The bitmap to draw, or null; never creates one.
    const TBitmap *Graphic() const { return m_bitmap.get(); }

    std::function<void()> OnChange;

private:
    void Changed();

    std::unique_ptr<TBitmap> m_bitmap;
};
