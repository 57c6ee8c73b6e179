// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "controls/metrics.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace Metrics {

int mulDiv(int a, int b, int c)
{
    // A zero divisor gives -1, which a caller cannot tell from a true result of -1.
    if (c == 0)
        return -1;
    const std::int64_t product = std::int64_t(a) * b;
    // Half the divisor is added to the magnitude and the sign put back afterwards, so halves leave
    // zero on both sides: -5 * 1 / 2 gives (5 + 1) / 2 = 3, returned as -3.
    const std::int64_t half = std::abs(std::int64_t(c)) / 2;
    const bool negative = (product < 0) != (c < 0);
    const std::int64_t magnitude = (std::abs(product) + half) / std::abs(std::int64_t(c));
    return int(negative ? -magnitude : magnitude);
}

int scaledFontHeight(int declaredHeight, int screenDpi, int designDpi)
{
    if (screenDpi == designDpi)
        return declaredHeight;
    // At 120 dpi against 96 this is -13: a declared -13 is kept, while -11 goes on to become -14.
    const int defaultHeight = -mulDiv(8, screenDpi, 72);
    if (defaultHeight == declaredHeight)
        return declaredHeight;
    return mulDiv(declaredHeight, screenDpi, designDpi);
}

QRect scaleBounds(const QRect &bounds, int num, int den)
{
    const int left = mulDiv(bounds.x(), num, den);
    const int top = mulDiv(bounds.y(), num, den);
    // The right edge is scaled, not the width: x 3 and width 3 at 3/2 give edges 5 and 9, so width
    // 4.
    const int right = mulDiv(bounds.x() + bounds.width(), num, den);
    const int bottom = mulDiv(bounds.y() + bounds.height(), num, den);
    return QRect(left, top, right - left, bottom - top);
}

QPoint desktopCentre(const QSize &desktop, const QSize &window)
{
    // Integer division truncates toward zero, as the placement rule asks.
    const int left = (desktop.width() - window.width()) / 2;
    const int top = (desktop.height() - window.height()) / 2;
    return QPoint(left < 0 ? 0 : left, top < 0 ? 0 : top);
}

QSize thumbnailFit(int w, int h, int cw, int ch)
{
    if (w <= cw && h <= ch)
        return QSize(w, h);
    // Must come before the aspect is formed, which divides by h.
    if (w <= 0 || h <= 0)
        return QSize(0, 0);
    // The aspect is stored in double precision, but the products and
    // quotients formed from it are kept in extended precision until they are
    // truncated: that is what makes 168 x 160 come out 99 rows high, not 100.
    const double aspect = double(w) / double(h);
    const long double a = aspect;
    int width = 0;
    int height = 0;
    if (h < w) {
        width = cw;
        height = int(std::trunc(static_cast<long double>(cw) / a));
        // The width-first fit can still be too high: 300 x 200 in 105 x 50 gives 105 x 70, so the
        // height rules and the result is 75 x 50.
        if (height > ch) {
            height = ch;
            width = int(std::trunc(static_cast<long double>(ch) * a));
        }
    } else {
        height = ch;
        width = int(std::trunc(static_cast<long double>(ch) * a));
        if (width > cw) {
            width = cw;
            height = int(std::trunc(static_cast<long double>(cw) / a));
        }
    }
    return QSize(width, height);
}

int scrollIntoView(int position, int clientWidth, int left, int width)
{
    const int viewLeft = position;
    const int viewRight = position + clientWidth;
    if (left < viewLeft || width > clientWidth)
        return left;
    // Scrolls just far enough to show the right edge: position 0, client 100, left 90 and width 30
    // give 20.
    if (left + width > viewRight)
        return left + width - clientWidth;
    return position;
}

} // namespace Metrics
