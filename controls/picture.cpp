// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "controls/picture.h"

#include "controls/bitmap.h"

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

TBitmap *TPicture::Bitmap()
{
    if (!m_bitmap) {
        m_bitmap = std::make_unique<TBitmap>();
        m_bitmap->OnChange = [this] { changed(); };
        // Called once the bitmap is stored and wired, so an OnChange handler that calls Bitmap()
        // again finds it instead of recursing.
        changed();
    }
    return m_bitmap.get();
}

void TPicture::changed()
{
    if (OnChange)
        OnChange();
}
