// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <functional>
#include <memory>

class TBitmap;

// What an image view holds. Only bitmaps exist in this program, so the
// picture either holds one or nothing yet.
class TPicture
{
public:
    TPicture();
    ~TPicture();
    TPicture(const TPicture &) = delete;
    TPicture &operator=(const TPicture &) = delete;

    // Puts an empty bitmap in place when there is none, which counts as a change.
    TBitmap *Bitmap();
    // The bitmap to draw, or null; never creates one.
    const TBitmap *Graphic() const { return m_bitmap.get(); }

    std::function<void()> OnChange;

private:
    void changed();

    std::unique_ptr<TBitmap> m_bitmap;
};
