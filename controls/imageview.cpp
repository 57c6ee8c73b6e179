// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "controls/imageview.h"

#include "controls/bitmap.h"
#include "controls/metrics.h"
#include "wayland/outputs.h"
#include "wayland/viewsurface.h"
#include "wayland/windowoutputs.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace {

constexpr qreal kScaleTolerance = 0.01;

} // namespace

TImage::TImage(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_picture.OnChange = [this] { pictureChanged(); };
    // Qt tells of no output the window enters beyond its first.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        WaylandWindowOutputs::watch(this, [this] { update(); });
        WaylandViewSurface::watchPreferredScale(this, [this] { update(); });
    }
}

TImage::~TImage() = default;

void TImage::SetProportional(bool proportional)
{
    if (m_proportional == proportional)
        return;
    m_proportional = proportional;
    update();
}

QList<QScreen *> TImage::windowScreens() const
{
    QList<QScreen *> result;
    QWindow *handle = window()->windowHandle();
    if (!handle)
        return result;
    const QScreen *own = screen();
    if (!own)
        return result;
    if (const std::optional<QStringList> names = WaylandWindowOutputs::outputsOf(handle, own->name()))
        for (QScreen *screen : QGuiApplication::screens())
            if (names->contains(screen->name()))
                result.append(screen);
    return result;
}

std::optional<TImage::Scale> TImage::exactScale() const
{
    QWindow *handle = window()->windowHandle();
    if (!handle || !handle->handle() || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return std::nullopt;
    const unsigned preferred = WaylandViewSurface::preferredScale(handle);
    const WaylandOutputs::Fraction scale = WaylandOutputs::fractionOf(screen(), preferred);
    // A window across two outputs of different scales is shown at both
    // from the one buffer, which can be exact on one of them at most: drawn
    // as Qt draws it, it loses no pixel on either. The compositor's
    // preference is one output's scale, which the other's sizes refuse.
    for (const QScreen *other : windowScreens()) {
        const WaylandOutputs::Fraction there = WaylandOutputs::fractionOf(other, preferred);
        if (there.num != scale.num || there.den != scale.den)
            return std::nullopt;
    }
    // At a whole scale Qt's own drawing is exact already.
    if (scale.den <= 1 || !WaylandViewSurface::available())
        return std::nullopt;
    return Scale{scale.num, scale.den};
}

qreal TImage::pictureRatio() const
{
    if (const std::optional<Scale> exact = exactScale())
        return qreal(exact->num) / exact->den;
    return approximateRatio();
}

qreal TImage::approximateRatio() const
{
    // The buffer the window is drawn into, not the screen: on Wayland it
    // keeps the scale the window was first shown at until the window is
    // made again for a new one, and the compositor maps it onto the screen.
    const QWindow *handle = window()->windowHandle();
    const qreal buffer = handle && handle->handle() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
                             ? handle->devicePixelRatio()
                             : devicePixelRatioF();
    // Where the compositor shrinks or enlarges that buffer (a Wayland output
    // at a fractional scale, 1.5, is drawn at the next whole one, 2; an
    // output whose scale changed since), a picture pixel takes the fewest
    // whole buffer pixels that stay at least one screen pixel: exactly one
    // where the two scales allow it, and a comparison tool may show a pixel
    // large, never lose it.
    // Across two outputs, the lower scale, where a picture pixel covers the
    // fewest screen pixels.
    qreal screenScale = WaylandOutputs::scaleOf(screen());
    for (const QScreen *other : windowScreens())
        if (const qreal scale = WaylandOutputs::scaleOf(other); scale > 0 && scale < screenScale)
            screenScale = scale;
    if (screenScale <= 0)
        return buffer;
    return buffer / std::max(1.0, std::ceil(buffer / screenScale - kScaleTolerance));
}

QSize TImage::PictureArea() const
{
    // Whole picture pixels only: the last, partly covered column and row
    // are left to the grey. On a surface of its own at num/den, only whole
    // multiples of den layout pixels are whole device pixels on screen
    // wherever the window lies; the rest of the view, less than den layout
    // pixels, stays grey.
    if (const std::optional<Scale> exact = exactScale())
        return QSize(width() / exact->den * exact->num, height() / exact->den * exact->num);
    const qreal ratio = pictureRatio();
    return QSize(int(width() * ratio + kScaleTolerance), int(height() * ratio + kScaleTolerance));
}

QRect TImage::TargetRect() const
{
    const TBitmap *bitmap = m_picture.Graphic();
    if (!bitmap || bitmap->Empty())
        return QRect();
    const QSize natural(bitmap->Width(), bitmap->Height());
    if (!m_proportional)
        return QRect(QPoint(0, 0), natural);
    const QSize client = PictureArea();
    return QRect(QPoint(0, 0), Metrics::thumbnailFit(natural.width(), natural.height(), client.width(), client.height()));
}

void TImage::pictureChanged()
{
    update();
}

void TImage::hideEvent(QHideEvent *event)
{
    if (m_surface)
        m_surface->hide();
    QWidget::hideEvent(event);
}

void TImage::paintPicture(QPainter &p, const QRect &target, const QRect &shown) const
{
    // One picture pixel per screen pixel at natural size, and
    // nearest-neighbour when shrinking: a comparison tool must not blend.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QImage &image = m_picture.Graphic()->Image();
    // Shown pictures are opaque: a translucent pixel shows its colour times
    // its alpha (drawn over black), never the window's grey through it.
    if (image.hasAlphaChannel())
        p.fillRect(target & shown, Qt::black);
    if (target.size() == image.size()) {
        // Only the part the view can show is handed to the painter, so that a
        // huge picture costs no more per paint than one the size of the view.
        const QRect part = image.rect() & shown;
        p.drawImage(part.topLeft(), image, part);
    } else {
        p.drawImage(target, image);
    }
}

QRect TImage::ownSurfaceRect(const Scale &scale) const
{
    // A surface of its own is not clipped by the window: it covers only
    // what the view shows of itself inside its parents (the form scrolls
    // its controls partly out of sight when the window is narrow).
    const QWidget *top = window();
    const QPoint origin = mapTo(top, QPoint(0, 0));
    QRect visible(origin, size());
    for (const QWidget *w = parentWidget(); w; w = w->parentWidget())
        visible &= w == top ? w->rect() : QRect(w->mapTo(top, QPoint(0, 0)), w->size());
    const QSize area = PictureArea();
    const QRect grid(QPoint(0, 0), QSize(area.width() / scale.num * scale.den, area.height() / scale.num * scale.den));
    const QRect own = visible.translated(-origin) & grid;
    // Its size on screen a whole number of device pixels, so that the
    // compositor maps the buffer onto the screen one to one.
    return QRect(own.topLeft() + origin,
                 QSize(own.width() / scale.den * scale.den, own.height() / scale.den * scale.den));
}

void TImage::followGeometry()
{
    if (!m_surface || !m_surface->shown())
        return;
    // Qt paints no view that is out of sight or of no size, so a surface
    // left where the view was is taken away here; one that moves is placed
    // anew as the view is painted.
    const std::optional<Scale> exact = exactScale();
    const QRect rect = exact && isVisible() ? ownSurfaceRect(*exact) : QRect();
    if (rect.isEmpty())
        m_surface->hide();
    else if (rect != m_shown.rect)
        update();
}

bool TImage::eventFilter(QObject *watched, QEvent *event)
{
    if (m_surface && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Hide))
        QTimer::singleShot(0, this, &TImage::followGeometry);
    return QWidget::eventFilter(watched, event);
}

void TImage::resizeEvent(QResizeEvent *event)
{
    if (m_surface)
        QTimer::singleShot(0, this, &TImage::followGeometry);
    QWidget::resizeEvent(event);
}

void TImage::moveEvent(QMoveEvent *event)
{
    if (m_surface)
        QTimer::singleShot(0, this, &TImage::followGeometry);
    QWidget::moveEvent(event);
}

bool TImage::paintOnOwnSurface(const Scale &scale)
{
    const QRect target = TargetRect();
    QWidget *top = window();
    QWindow *handle = top->windowHandle();
    if (target.isEmpty() || !handle) {
        if (m_surface)
            m_surface->hide();
        return true;
    }
    const QRect rect = ownSurfaceRect(scale);
    const QPoint own = rect.topLeft() - mapTo(top, QPoint(0, 0));
    const QSize pixels = rect.size() / scale.den * scale.num;
    const QPoint from(own.x() * scale.num / scale.den, own.y() * scale.num / scale.den);
    const Shown now{m_picture.Graphic()->Image().cacheKey(), target, rect, pixels, from};
    if (rect.isEmpty()) {
        if (m_surface)
            m_surface->hide();
        return true;
    }
    if (m_surface && m_surface->shown() && now == m_shown)
        return true;
    if (!m_surface) {
        m_surface = std::make_unique<WaylandViewSurface>();
        // The view's place in the window changes as its parents move too.
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            w->installEventFilter(this);
    }
    const WaylandViewSurface::Shown result = m_surface->show(handle, rect, pixels, [&](QImage &buffer) {
        QPainter p(&buffer);
        p.translate(-from);
        paintPicture(p, target, QRect(from, pixels));
    });
    if (result == WaylandViewSurface::Shown::No) {
        m_shown = Shown{};
        return false;
    }
    m_shown = now;
    // The compositor moves a surface over the window only as the window's
    // own surface is committed, which Qt does when it has drawn something.
    if (result == WaylandViewSurface::Shown::Moved)
        QTimer::singleShot(0, this, [this] { update(); });
    return true;
}

void TImage::paintEvent(QPaintEvent *event)
{
    // At a fractional scale Qt draws the window at the next whole one and
    // the compositor resamples it; the picture goes on a surface of its own
    // in the output's device pixels instead, and Qt leaves the view grey.
    if (const std::optional<Scale> exact = exactScale(); exact && paintOnOwnSurface(*exact))
        return;
    if (m_surface)
        m_surface->hide();
    const QRect target = TargetRect();
    if (target.isEmpty())
        return;
    QPainter p(this);
    p.setClipRegion(event->region());
    // On a scaled screen (a Wayland output at scale 2) the window is drawn
    // at several device pixels per layout pixel; pictures are placed in
    // device pixels so that the scale never enlarges them.
    const qreal ratio = approximateRatio();
    if (ratio != 1.0)
        p.scale(1.0 / ratio, 1.0 / ratio);
    paintPicture(p, target, QRect(QPoint(0, 0), PictureArea()));
}
