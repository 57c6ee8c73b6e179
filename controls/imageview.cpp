// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "controls/imageview.h"

#include "controls/bitmap.h"
#include "controls/metrics.h"
#include "wayland/outputs.h"

#include <QPaintEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QWindow>

#include <cmath>

namespace {

constexpr qreal kScaleTolerance = 0.01;

} // namespace

TImage::TImage(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_picture.OnChange = [this] { pictureChanged(); };
}

void TImage::SetProportional(bool proportional)
{
    if (m_proportional == proportional)
        return;
    m_proportional = proportional;
    update();
}

qreal TImage::pictureRatio() const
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
    const qreal screenScale = WaylandOutputs::scaleOf(screen());
    if (screenScale <= 0)
        return buffer;
    return buffer / std::max(1.0, std::ceil(buffer / screenScale - kScaleTolerance));
}

QSize TImage::PictureArea() const
{
    // Whole picture pixels only: the last, partly covered column and row
    // are left to the grey.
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

void TImage::paintEvent(QPaintEvent *event)
{
    const QRect target = TargetRect();
    if (target.isEmpty())
        return;
    QPainter p(this);
    p.setClipRegion(event->region());
    // One picture pixel per screen pixel at natural size, and
    // nearest-neighbour when shrinking: a comparison tool must not blend.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // On a scaled screen (a Wayland output at scale 2) the window is drawn
    // at several device pixels per layout pixel; pictures are placed in
    // device pixels so that the scale never enlarges them.
    const qreal ratio = pictureRatio();
    if (ratio != 1.0)
        p.scale(1.0 / ratio, 1.0 / ratio);
    const QImage &image = m_picture.Graphic()->Image();
    // Shown pictures are opaque: a translucent pixel shows its colour times
    // its alpha (drawn over black), never the window's grey through it.
    if (image.hasAlphaChannel())
        p.fillRect(target, Qt::black);
    if (target.size() == image.size())
        // Only the part the view can show is handed to the painter, so that a
        // huge picture costs no more per paint than one the size of the view.
        p.drawImage(QPoint(0, 0), image, image.rect() & QRect(QPoint(0, 0), PictureArea()));
    else
        p.drawImage(target, image);
}
