#include "toolkit/imageview.h"

#include "toolkit/bitmap.h"
#include "toolkit/metrics.h"

#include <QPaintEvent>
#include <QPainter>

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

QRect TImage::TargetRect() const
{
    const TBitmap *bitmap = m_picture.Graphic();
    if (!bitmap || bitmap->Empty())
        return QRect();
    const QSize natural(bitmap->Width(), bitmap->Height());
    if (!m_proportional)
        return QRect(QPoint(0, 0), natural);
    return QRect(QPoint(0, 0), Metrics::thumbnailFit(natural.width(), natural.height(), width(), height()));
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
    const QImage &image = m_picture.Graphic()->Image();
    // Shown pictures are opaque: a translucent pixel shows its colour times
    // its alpha (drawn over black), never the window's grey through it.
    if (image.hasAlphaChannel())
        p.fillRect(target, Qt::black);
    if (target.size() == image.size())
        // Only the part the view can show is handed to the painter, so that a
        // huge picture costs no more per paint than one the size of the view.
        p.drawImage(QPoint(0, 0), image, image.rect() & rect());
    else
        p.drawImage(target, image);
}
