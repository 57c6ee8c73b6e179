// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "toolkit/form.h"

#include "controls/alignment.h"
#include "toolkit/application.h"
#include "controls/button.h"
#include "base/exceptions.h"
#include "toolkit/formloader.h"
#include "controls/imageview.h"
#include "toolkit/keyboardrules.h"
#include "toolkit/scalefollower.h"
#include "controls/metrics.h"
#include "controls/panel.h"
#include "toolkit/windowframe.h"
#include "x11/x11.h"

#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>

namespace {

// Turns a declared layout into a working window, then keeps it placed, aligned and navigable.
// LoadLayout does the one-time work in order: the loader fills this object, event filters go onto
// the controls, handler names become callables, and font and bounds are scaled before the first
// alignment. The outer size it records serves twice: at the first show, and at the first
// activation if the frame was still unknown. Later resizes and scroll bar moves go through
// realign, which works out the alignment area afresh. Key presses reach KeyboardRules through the
// event filter before a control sees them.
bool isControl(const QObject *object)
{
    return qobject_cast<const TPanel *>(object) || qobject_cast<const TButton *>(object)
        || qobject_cast<const TImage *>(object);
}

} // namespace

TForm::TForm(QWidget *owner) : QWidget(owner, Qt::Window)
{
    // Spares Qt from erasing the background first, which obliges paintEvent to fill the whole
    // exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_hscroll = new QScrollBar(Qt::Horizontal, this);
    m_hscroll->setObjectName(QStringLiteral("qt_form_hscroll"));
    // The bar must not take the focus, or using it would pull the focus away from the buttons.
    m_hscroll->setFocusPolicy(Qt::NoFocus);
    m_hscroll->hide();
    connect(m_hscroll, &QScrollBar::valueChanged, this, [this] { realign(); });
    new ScaleFollower(this);
    // The signal covers the whole application, so focus moving to another window's widgets, or to
    // none, has to be filtered out.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && isAncestorOf(now))
            scrollControlIntoView(now);
    });
}

TForm::~TForm() = default;

void TForm::SetColor(const QColor &color)
{
    m_color = color;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color);
    setPalette(pal);
    update();
}

void TForm::missingControl(const char *name)
{
    throw Exception(QStringLiteral("The window's layout declares no control named %1").arg(QLatin1String(name)));
}

void TForm::LoadLayout(const QString &resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("The window's layout %1 cannot be read").arg(resource));
    FormLoader loader(this);
    // With a null parent the loader's first createWidget call hands back this form instead of a
    // new widget, so success means getting this same pointer; a layout that cannot be parsed gives
    // another result.
    QWidget *root = loader.load(&file, nullptr);
    if (root != this)
        throw Exception(QStringLiteral("The window's layout %1 is not valid: %2").arg(resource, loader.errorString()));
    // An unknown class does not stop the load, its element is merely skipped, so it has to be
    // asked for afterwards.
    if (!loader.unknownClass().isEmpty())
        throw Exception(QStringLiteral("The window's layout names an unknown control class %1").arg(loader.unknownClass()));

    // The layout's geometry is the outer size, frame included.
    m_declaredOuter = size();

    for (QWidget *control : findChildren<QWidget *>()) {
        if (isControl(control))
            control->installEventFilter(this);
    }
    // The form filters itself too, so that keys still work while no control holds the focus.
    installEventFilter(this);

    bindHandlers();
    scaleToScreen();

    // Until the frame is known, the client area is taken as the whole outer size.
    resize(m_declaredOuter);
    // Called directly because a hidden widget gets its resize event only when it is shown.
    realign();

    const QList<QWidget *> stops = TabStops();
    if (!stops.isEmpty())
        stops.first()->setFocus(Qt::OtherFocusReason);
}

void TForm::bindHandlers()
{
    auto resolve = [this](const QString &handler) {
        // The lookup needs the full signature, so "Foo" is sought as "Foo()" and only methods
        // callable without arguments match. metaObject() is virtual: during construction it knows
        // no slots of classes whose constructors have not started yet, so LoadLayout must not run
        // before the class declaring the handlers is reached.
        const int index = metaObject()->indexOfMethod((handler.toLatin1() + "()").constData());
        if (index < 0)
            throw Exception(QStringLiteral("The window's layout names a handler %1 that does not exist").arg(handler));
        const QMetaMethod method = metaObject()->method(index);
        // A direct connection runs the slot inside the function given to Guard; a queued one would
        // run it after Guard had returned.
        return [this, method] { Application->Guard([&] { method.invoke(this, Qt::DirectConnection); }); };
    };
    for (TButton *button : findChildren<TButton *>()) {
        const QString handler = button->property("OnClick").toString();
        if (!handler.isEmpty())
            button->OnClick = resolve(handler);
    }
    const QString activate = property("OnActivate").toString();
    if (!activate.isEmpty())
        OnActivate = resolve(activate);
}

void TForm::scaleToScreen()
{
    // Layout entries without a matching C++ property are kept as dynamic properties; one that is
    // absent yields the fallback.
    auto declared = [this](const char *name, int fallback) {
        const QVariant value = property(name);
        return value.isValid() ? value.toInt() : fallback;
    };
    const int designDpi = declared("PixelsPerInch", 96);
    m_declaredTextHeight = declared("TextHeight", 13);
    const int declaredHeight = declared("FontHeight", -11);
    const QString family = property("FontName").toString();

    QScreen *target = screen() ? screen() : QGuiApplication::primaryScreen();
    const int dpi = target ? qRound(target->logicalDotsPerInch()) : designDpi;
    const int height = Metrics::scaledFontHeight(declaredHeight, dpi, designDpi);

    QFont f = font();
    if (!family.isEmpty())
        f.setFamily(family);
    // The declared height may be negative, as the fallback of -11 is, but a pixel size must be
    // positive.
    f.setPixelSize(qAbs(height));
    f.setStyleStrategy(QFont::PreferDefault);
    setFont(f);

    // Bounds follow the text height really obtained, not the DPI ratio: 26 measured against 13
    // declared doubles them, and equal heights leave the layout as drawn. The form's own outer
    // size is not scaled.
    m_measuredTextHeight = QFontMetrics(f).height();
    if (m_measuredTextHeight == m_declaredTextHeight || m_measuredTextHeight <= 0)
        return;
    // Parents first, so that a panel realigning its children sees its own new size.
    for (QWidget *control : findChildren<QWidget *>()) {
        if (isControl(control))
            control->setGeometry(Metrics::scaleBounds(control->geometry(), m_measuredTextHeight, m_declaredTextHeight));
    }
}

void TForm::setVisible(bool visible)
{
    // Placing comes before the base call so that the window first appears in its final spot. It
    // happens once, so hiding and showing again keeps the position the user chose.
    if (visible && !m_placed && isWindow()) {
        m_placed = true;
        placeAtFirstShow();
    }
    QWidget::setVisible(visible);
}

void TForm::placeAtFirstShow()
{
    QMargins frame;
    if (const auto extents = X11::requestFrameExtents(this)) {
        frame = *extents;
        m_outerSizeChecked = true;
    }
    // A declared 800 x 600 with a frame of 4 left, 24 top, 4 right and 4 bottom leaves a client of
    // 792 x 572. With no frame known the margins are zero and the client gets the full size until
    // fixOuterSize runs. The lower bound keeps at least one pixel each way.
    resize(m_declaredOuter.shrunkBy(frame).expandedTo(QSize(1, 1)));
    if (QScreen *primary = QGuiApplication::primaryScreen()) {
        m_framePosition = primary->geometry().topLeft()
            + Metrics::desktopCentre(primary->virtualSize(), m_declaredOuter);
        moveFrameTo(this, m_framePosition, frame);
    }
}

void TForm::fixOuterSize()
{
    // A window manager that did not tell its frame in advance has framed the
    // window by now: give the client what the frame leaves.
    if (m_outerSizeChecked)
        return;
    // Set before the tests below, so there is one attempt only, even if the window is maximized at
    // that moment.
    m_outerSizeChecked = true;
    if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))
        return;
    const QRect outer = frameGeometry();
    const QRect client = geometry();
    if (outer == client)
        return;
    // The frame's share is the difference of the two rectangles: 808 x 628 outside and 800 x 600
    // inside means 8 x 28, so a declared 800 x 600 gives a client of 792 x 572.
    resize((m_declaredOuter - (outer.size() - client.size())).expandedTo(QSize(1, 1)));
    if (outer.topLeft() != m_framePosition)
        moveFrameTo(this, m_framePosition, QMargins());
}

void TForm::realign()
{
    // Setting the range can clamp the bar's value, whose signal calls back in here; the flag stops
    // that nested run.
    if (m_realigning)
        return;
    m_realigning = true;
    int range = 0;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        const TAlign align = alignOf(child);
        if (isControl(child) && (align == TAlign::alLeft || align == TAlign::alRight))
            range += child->width();
    }
    const int clientWidth = width();
    const bool scroll = clientWidth < range;
    const int barHeight = scroll ? m_hscroll->sizeHint().height() : 0;
    const int clientHeight = qMax(0, height() - barHeight);
    if (scroll) {
        // With 900 of aligned width in a client of 600, the value runs from 0 to 300, a page is
        // 600 and a single step 90.
        m_hscroll->setRange(0, range - clientWidth);
        m_hscroll->setPageStep(clientWidth);
        m_hscroll->setSingleStep(qMax(1, range / 10));
        m_hscroll->setGeometry(0, clientHeight, clientWidth, barHeight);
        m_hscroll->show();
        m_hscroll->raise();
    } else {
        m_hscroll->hide();
    }
    // Read only after the range is set, so that it is already clamped. At 150 the area below
    // starts at -150 and is 900 wide, which shifts the children left.
    const int position = scroll ? m_hscroll->value() : 0;
    alignChildren(this, QRect(-position, 0, qMax(clientWidth, range), clientHeight));
    m_realigning = false;
}

void TForm::scrollControlIntoView(QWidget *control)
{
    if (!m_hscroll->isVisible())
        return;
    const int position = m_hscroll->value();
    const QPoint at = control->mapTo(this, QPoint(0, 0));
    // The mapped x already includes the shift made by realign; adding the position turns it back
    // into a content coordinate, so x 500 at position 150 is 650. Setting the value then realigns
    // through the bar's signal.
    const int wanted = Metrics::scrollIntoView(position, width(), at.x() + position, control->width());
    m_hscroll->setValue(std::clamp(wanted, m_hscroll->minimum(), m_hscroll->maximum()));
}

QList<QWidget *> TForm::TabStops() const
{
    QList<QWidget *> sequence = KeyboardRules::tabSequence(this);
    // Panels belong to the sequence but are no stops. Hidden or disabled buttons stay in the list.
    sequence.removeIf([](QWidget *w) { return !KeyboardRules::isTabStop(w); });
    return sequence;
}

bool TForm::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate) {
        fixOuterSize();
        if (!focusWidget()) {
            const QList<QWidget *> stops = TabStops();
            if (!stops.isEmpty())
                stops.first()->setFocus(Qt::ActiveWindowFocusReason);
        }
        if (!m_activatedOnce) {
            // Set before the call, so that a further activation while the handler runs does not
            // start it again.
            m_activatedOnce = true;
            if (OnActivate)
                OnActivate();
        }
    }
    return QWidget::event(event);
}

bool TForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the window handles itself must arrive as key presses, not be
        // taken by a shortcut somewhere else.
        if (!KeyboardRules::claims(static_cast<QKeyEvent *>(event)))
            return false;
        event->accept();
        return true;
    }
    // Returning true here keeps the key from the control. The rules work from the form's focus
    // widget, so it does not matter which object was being watched.
    if (event->type() == QEvent::KeyPress)
        return KeyboardRules::handle(this, static_cast<QKeyEvent *>(event));
    return QWidget::eventFilter(watched, event);
}

void TForm::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.fillRect(event->rect(), m_color);
}

void TForm::resizeEvent(QResizeEvent *)
{
    realign();
}

void TForm::closeEvent(QCloseEvent *event)
{
    event->accept();
    // Closing any other form leaves the application running.
    if (Application && Application->MainForm() == this)
        Application->Terminate();
}
