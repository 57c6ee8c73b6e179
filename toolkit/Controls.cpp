#include "toolkit/Controls.h"

#include "toolkit/Metrics.h"

#include <QFocusEvent>
#include <QKeySequence>
#include <QPainter>

TAlign AlignOf(const QWidget *control)
{
    const QString align = control->property("Align").toString();
    if (align == QLatin1String("alClient"))
        return TAlign::alClient;
    if (align == QLatin1String("alRight"))
        return TAlign::alRight;
    if (align == QLatin1String("alLeft"))
        return TAlign::alLeft;
    if (align == QLatin1String("alTop"))
        return TAlign::alTop;
    if (align == QLatin1String("alBottom"))
        return TAlign::alBottom;
    return TAlign::alNone;
}

int TabOrderOf(const QWidget *control)
{
    bool ok = false;
    const int order = control->property("TabOrder").toInt(&ok);
    return ok ? order : -1;
}

void AlignChildren(QWidget *container, const QRect &area)
{
    QRect rest = area;
    const auto children = container->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    auto place = [](QWidget *w, const QRect &r) {
        if (w->geometry() != r)
            w->setGeometry(r);
    };
    for (TAlign pass : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
        for (QWidget *child : children) {
            if (AlignOf(child) != pass)
                continue;
            switch (pass) {
            case TAlign::alTop:
                place(child, QRect(rest.left(), rest.top(), rest.width(), child->height()));
                rest.setTop(rest.top() + child->height());
                break;
            case TAlign::alBottom:
                place(child, QRect(rest.left(), rest.bottom() + 1 - child->height(), rest.width(), child->height()));
                rest.setBottom(rest.bottom() - child->height());
                break;
            case TAlign::alLeft:
                place(child, QRect(rest.left(), rest.top(), child->width(), rest.height()));
                rest.setLeft(rest.left() + child->width());
                break;
            case TAlign::alRight:
                place(child, QRect(rest.right() + 1 - child->width(), rest.top(), child->width(), rest.height()));
                rest.setRight(rest.right() - child->width());
                break;
            case TAlign::alClient:
                place(child, QRect(rest.topLeft(), QSize(qMax(0, rest.width()), qMax(0, rest.height()))));
                break;
            case TAlign::alNone:
                break;
            }
        }
    }
}

TPanel::TPanel(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPanel::SetColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void TPanel::SetBevelOuter(const QString &bevel)
{
    m_lowered = bevel == QLatin1String("bvLowered");
    update();
}

QRect TPanel::AlignArea() const
{
    return rect().adjusted(1, 1, -1, -1);
}

void TPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, m_color);
    if (r.width() < 1 || r.height() < 1)
        return;
    const QColor highlight = palette().color(QPalette::Active, QPalette::Light);
    const QColor shadow = palette().color(QPalette::Active, QPalette::Dark);
    const QColor topLeft = m_lowered ? shadow : highlight;
    const QColor bottomRight = m_lowered ? highlight : shadow;
    // Top and left first, so that the bottom-left and top-right corners take
    // the bottom-right colour, as a one-pixel bevel is drawn on the desktop.
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
}

void TPanel::resizeEvent(QResizeEvent *)
{
    AlignChildren(this, AlignArea());
}

TButton::TButton(QWidget *parent) : QPushButton(parent)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            OnClick();
    });
}

void TButton::SetCaption(const QString &caption)
{
    if (caption == text())
        return;
    setText(caption);
    // Qt would turn the "&" into an Alt shortcut that moves the focus and
    // clicks after a delay; the window dispatches access keys itself.
    setShortcut(QKeySequence());
}

QChar TButton::AccessKey() const
{
    const QString caption = text();
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption.at(i) != QLatin1Char('&'))
            continue;
        if (caption.at(i + 1) == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return caption.at(i + 1).toUpper();
    }
    return QChar();
}

void TButton::focusInEvent(QFocusEvent *event)
{
    QPushButton::focusInEvent(event);
    setDefault(true);
}

void TButton::focusOutEvent(QFocusEvent *event)
{
    QPushButton::focusOutEvent(event);
    // Losing the focus to another program keeps the look: the button is
    // still the window's focused control.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        setDefault(false);
}

TImage::TImage(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_picture.OnChange = [this] { PictureChanged(); };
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
    return QRect(QPoint(0, 0), Metrics::ThumbnailFit(natural.width(), natural.height(), width(), height()));
}

void TImage::PictureChanged()
{
    // A shown picture is never drawn with a transparent colour.
    if (m_picture.HasBitmap() && m_picture.Graphic()->Transparent())
        m_picture.Bitmap()->SetTransparent(false);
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
    // Shown pictures are opaque: translucent pixels show their own colour
    // over black, never the window's grey through them.
    if (image.hasAlphaChannel())
        p.fillRect(target, Qt::black);
    if (target.size() == image.size())
        // Only the part the view can show is handed to the painter, so that a
        // huge picture costs no more per paint than one the size of the view.
        p.drawImage(QPoint(0, 0), image, image.rect() & rect());
    else
        p.drawImage(target, image);
}
