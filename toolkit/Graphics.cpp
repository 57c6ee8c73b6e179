/*
 * Every setter stores its new state before raising OnChange, so a listener reads the finished
 * bitmap. A bitmap created on demand by a picture forwards its changes to the picture's own
 * OnChange.
 */
#include "toolkit/Graphics.h"

#include "toolkit/Clipbrd.h"

void TBitmap::SetTransparent(bool transparent)
{
    if (m_transparent == transparent)
        return;
    m_transparent = transparent;
    Changed();
}

void TBitmap::SetImage(const QImage &image)
{
    m_image = image;
    Changed();
}

void TBitmap::Assign(const TBitmap &source)
{
    if (&source == this)
        return;
    m_image = source.m_image;
    m_transparent = source.m_transparent;
    Changed();
}

void TBitmap::Assign(TClipboard *source)
{
    // Read completely before touching anything, so a failing paste keeps the old picture.
    QImage image = source->ReadBitmap();
    m_image = std::move(image);
    Changed();
}

void TBitmap::Changed()
{
    if (OnChange)
        OnChange();
}

TBitmap *TPicture::Bitmap()
{
    if (!m_bitmap) {
        m_bitmap = std::make_unique<TBitmap>();
        m_bitmap->OnChange = [this] { Changed(); };
        // The bitmap is already stored and wired here, so a listener that calls Bitmap() again
        // gets it without recursing.
        Changed();
    }
    return m_bitmap.get();
}

void TPicture::Changed()
{
    if (OnChange)
        OnChange();
}
