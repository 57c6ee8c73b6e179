/*
 * Pure functions work out titles, error texts, scaling, window placement, thumbnail sizes and
 * scroll positions from their arguments alone, with no shared state. MulDiv is the rounding rule
 * beneath both font and rectangle scaling, so a change to it moves every scaled control.
 */
#include "toolkit/Metrics.h"

#include <QFileInfo>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace Metrics {

QString TitleFromExecutable(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    // The first dot ends the name, so "APP.V2.EXE" becomes "App".
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    if (name.size() > 255) {
        qsizetype cut = 255;
        // Never leave half of a surrogate pair at the end.
        if (name.at(cut - 1).isHighSurrogate())
            --cut;
        name.truncate(cut);
    }
    return name;
}

QString ErrorText(const QString &message)
{
    // This compares character codes: letters, digits and '?' lie above '.' and gain a full stop,
    // while '!' and ')' do not.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    // The 64-bit product cannot overflow. Halves round away from zero: for -5 * 1 / 2, (5 + 1) / 2
    // gives 3, so the result is -3.
    const std::int64_t product = std::int64_t(a) * b;
    const std::int64_t half = std::abs(std::int64_t(c)) / 2;
    const bool negative = (product < 0) != (c < 0);
    const std::int64_t magnitude = (std::abs(product) + half) / std::abs(std::int64_t(c));
    return int(negative ? -magnitude : magnitude);
}

int ScaledFontHeight(int declaredHeight, int screenDpi, int designDpi)
{
    if (screenDpi == designDpi)
        return declaredHeight;
    // A font already at 8 points for this screen must not be scaled again. At 120 dpi that is -13,
    // which stays, while -11 designed at 96 dpi becomes -14.
    const int defaultHeight = -MulDiv(8, screenDpi, 72);
    if (defaultHeight == declaredHeight)
        return declaredHeight;
    return MulDiv(declaredHeight, screenDpi, designDpi);
}

QRect ScaleBounds(const QRect &bounds, int num, int den)
{
    const int left = MulDiv(bounds.x(), num, den);
    const int top = MulDiv(bounds.y(), num, den);
    // Scaling edges instead of sizes keeps touching controls touching: at 3/2, x 1 with width 1
    // spans 2 to 3, and a neighbour at 2 starts at 3.
    const int right = MulDiv(bounds.x() + bounds.width(), num, den);
    const int bottom = MulDiv(bounds.y() + bounds.height(), num, den);
    return QRect(left, top, right - left, bottom - top);
}

QPoint DesktopCentre(const QSize &desktop, const QSize &window)
{
    // Integer division truncates toward zero, as the placement rule asks.
    const int left = (desktop.width() - window.width()) / 2;
    const int top = (desktop.height() - window.height()) / 2;
    return QPoint(left < 0 ? 0 : left, top < 0 ? 0 : top);
}

QSize ThumbnailFit(int w, int h, int cw, int ch)
{
    if (w <= cw && h <= ch)
        return QSize(w, h);
    if (w <= 0 || h <= 0)
        return QSize(0, 0);
    // The aspect is stored in double precision, but the products and
    // quotients formed from it are kept in extended precision until they are
    // truncated: that is what makes 168 x 160 come out 99 rows high, not 100.
    const double aspect = double(w) / double(h);
    const long double a = aspect;
    int width = 0;
    int height = 0;
    // The longer side fills its limit first, and the other side takes over if it overflows: 400 x
    // 200 in 100 x 40 tries 100 x 50, then settles on 80 x 40.
    if (h < w) {
        width = cw;
        height = int(std::trunc(static_cast<long double>(cw) / a));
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

int ScrollIntoView(int position, int clientWidth, int left, int width)
{
    const int viewLeft = position;
    const int viewRight = position + clientWidth;
    // A control wider than the view shows its left edge.
    if (left < viewLeft || width > clientWidth)
        return left;
    if (left + width > viewRight)
        return left + width - clientWidth;
    return position;
}

} // namespace Metrics
