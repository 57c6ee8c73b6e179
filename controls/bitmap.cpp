// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "controls/bitmap.h"

void TBitmap::SetImage(const QImage &image)
{
    m_image = image;
    changed();
}

void TBitmap::Assign(const TBitmap &source)
{
    // Self-assignment returns before changed(), so it raises no OnChange; assigning an equal
    // picture from another bitmap still does.
    if (&source == this)
        return;
    m_image = source.m_image;
    changed();
}

void TBitmap::changed()
{
    if (OnChange)
        OnChange();
}
