#include "toolkit/Forms.h"

#include "toolkit/Controls.h"
#include "toolkit/Exceptions.h"
#include "toolkit/FormLoader.h"
#include "toolkit/Metrics.h"
#include "toolkit/X11.h"

#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStyle>
#include <QWindow>
#include <QStyleFactory>

#include <algorithm>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

TApplication *Application = nullptr;

namespace {

// Puts a window's frame corner at a point. Once Qt knows the frame, move()
// takes the frame's position; before, it takes the client's, and the frame
// the window will get has to be allowed for.
void MoveFrameTo(QWidget *window, const QPoint &corner, const QMargins &expectedFrame)
{
    if (window->frameGeometry() != window->geometry())
        window->move(corner);
    else
        window->move(corner + QPoint(expectedFrame.left(), expectedFrame.top()));
}

// The frame the window manager put around a window, as far as Qt knows it.
QMargins FrameOf(const QWidget *window)
{
    const QRect outer = window->frameGeometry();
    const QRect client = window->geometry();
    return QMargins(client.left() - outer.left(), client.top() - outer.top(),
                    outer.right() - client.right(), outer.bottom() - client.bottom());
}

bool IsControl(const QObject *object)
{
    return qobject_cast<const TPanel *>(object) || qobject_cast<const TButton *>(object)
        || qobject_cast<const TImage *>(object);
}

// Controls that can hold the focus, in declared tab order.
QList<QWidget *> WindowedChildren(const QWidget *parent)
{
    QList<QWidget *> result;
    for (QWidget *child : parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if ((qobject_cast<TPanel *>(child) || qobject_cast<TButton *>(child)) && TabOrderOf(child) >= 0)
            result.append(child);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](QWidget *a, QWidget *b) { return TabOrderOf(a) < TabOrderOf(b); });
    return result;
}

// Every control that can hold the focus, depth first in tab order.
void CollectTabSequence(const QWidget *parent, QList<QWidget *> &out)
{
    for (QWidget *child : WindowedChildren(parent)) {
        out.append(child);
        CollectTabSequence(child, out);
    }
}

bool IsTabStop(const QWidget *w)
{
    return qobject_cast<const TButton *>(w) != nullptr;
}

bool CanFocus(const QWidget *w)
{
    return w->isVisibleTo(w->window()) && w->isEnabled();
}

// The next control after `from` in the ring that may take the focus.
QWidget *Step(const QList<QWidget *> &ring, const QWidget *from, bool forward,
              bool (*eligible)(const QWidget *) = nullptr)
{
    if (ring.isEmpty())
        return nullptr;
    const qsizetype n = ring.size();
    qsizetype index = ring.indexOf(const_cast<QWidget *>(from));
    if (index < 0)
        index = forward ? n - 1 : 0;
    for (qsizetype i = 1; i <= n; ++i) {
        QWidget *candidate = ring.at(((index + (forward ? i : -i)) % n + n) % n);
        if (CanFocus(candidate) && (!eligible || eligible(candidate)))
            return candidate;
    }
    return nullptr;
}

int sigtermPipe[2] = {-1, -1};

void OnSigterm(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(sigtermPipe[1], &byte, 1);
}

} // namespace

// ---------------------------------------------------------------- TForm

TForm::TForm(QWidget *owner) : QWidget(owner, Qt::Window)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_hscroll = new QScrollBar(Qt::Horizontal, this);
    m_hscroll->setObjectName(QStringLiteral("qt_form_hscroll"));
    m_hscroll->setFocusPolicy(Qt::NoFocus);
    m_hscroll->hide();
    connect(m_hscroll, &QScrollBar::valueChanged, this, [this] { Realign(); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && isAncestorOf(now))
            ScrollControlIntoView(now);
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

void TForm::MissingControl(const char *name)
{
    throw Exception(QStringLiteral("The window's layout declares no control named %1").arg(QLatin1String(name)));
}

void TForm::LoadLayout(const QString &resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("The window's layout %1 cannot be read").arg(resource));
    FormLoader loader(this);
    QWidget *root = loader.load(&file, nullptr);
    if (root != this)
        throw Exception(QStringLiteral("The window's layout %1 is not valid: %2").arg(resource, loader.errorString()));
    if (!loader.UnknownClass().isEmpty())
        throw Exception(QStringLiteral("The window's layout names an unknown control class %1").arg(loader.UnknownClass()));

    // The layout's geometry is the outer size, frame included.
    m_declaredOuter = size();

    for (QWidget *control : findChildren<QWidget *>()) {
        if (IsControl(control))
            control->installEventFilter(this);
    }
    installEventFilter(this);

    BindHandlers();
    ScaleToScreen();

    // Until the frame is known, the client area is taken as the whole outer size.
    resize(m_declaredOuter);
    Realign();

    const QList<QWidget *> stops = TabStops();
    if (!stops.isEmpty())
        stops.first()->setFocus(Qt::OtherFocusReason);
}

void TForm::BindHandlers()
{
    auto resolve = [this](const QString &handler) {
        const int index = metaObject()->indexOfMethod((handler.toLatin1() + "()").constData());
        if (index < 0)
            throw Exception(QStringLiteral("The window's layout names a handler %1 that does not exist").arg(handler));
        const QMetaMethod method = metaObject()->method(index);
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

void TForm::ScaleToScreen()
{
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
    const int height = Metrics::ScaledFontHeight(declaredHeight, dpi, designDpi);

    QFont f = font();
    if (!family.isEmpty())
        f.setFamily(family);
    f.setPixelSize(qAbs(height));
    f.setStyleStrategy(QFont::PreferDefault);
    setFont(f);

    m_measuredTextHeight = QFontMetrics(f).height();
    if (m_measuredTextHeight == m_declaredTextHeight || m_measuredTextHeight <= 0)
        return;
    // Parents first, so that a panel realigning its children sees its own new size.
    for (QWidget *control : findChildren<QWidget *>()) {
        if (IsControl(control))
            control->setGeometry(Metrics::ScaleBounds(control->geometry(), m_measuredTextHeight, m_declaredTextHeight));
    }
}

void TForm::setVisible(bool visible)
{
    if (visible && !m_placed && isWindow()) {
        m_placed = true;
        PlaceAtFirstShow();
    }
    QWidget::setVisible(visible);
}

void TForm::PlaceAtFirstShow()
{
    QMargins frame;
    if (const auto extents = X11::RequestFrameExtents(this)) {
        frame = *extents;
        m_outerSizeChecked = true;
    }
    resize(m_declaredOuter.shrunkBy(frame).expandedTo(QSize(1, 1)));
    if (QScreen *primary = QGuiApplication::primaryScreen()) {
        m_framePosition = primary->geometry().topLeft()
            + Metrics::DesktopCentre(primary->virtualSize(), m_declaredOuter);
        MoveFrameTo(this, m_framePosition, frame);
    }
}

void TForm::FixOuterSize()
{
    // A window manager that did not tell its frame in advance has framed the
    // window by now: give the client what the frame leaves.
    if (m_outerSizeChecked)
        return;
    m_outerSizeChecked = true;
    if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))
        return;
    const QRect outer = frameGeometry();
    const QRect client = geometry();
    if (outer == client)
        return;
    resize((m_declaredOuter - (outer.size() - client.size())).expandedTo(QSize(1, 1)));
    if (outer.topLeft() != m_framePosition)
        MoveFrameTo(this, m_framePosition, QMargins());
}

void TForm::Realign()
{
    if (m_realigning)
        return;
    m_realigning = true;
    int range = 0;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        const TAlign align = AlignOf(child);
        if (IsControl(child) && (align == TAlign::alLeft || align == TAlign::alRight))
            range += child->width();
    }
    const int clientWidth = width();
    const bool scroll = clientWidth < range;
    const int barHeight = scroll ? m_hscroll->sizeHint().height() : 0;
    const int clientHeight = qMax(0, height() - barHeight);
    if (scroll) {
        m_hscroll->setRange(0, range - clientWidth);
        m_hscroll->setPageStep(clientWidth);
        m_hscroll->setSingleStep(qMax(1, range / 10));
        m_hscroll->setGeometry(0, clientHeight, clientWidth, barHeight);
        m_hscroll->show();
        m_hscroll->raise();
    } else {
        m_hscroll->hide();
    }
    const int position = scroll ? m_hscroll->value() : 0;
    AlignChildren(this, QRect(-position, 0, qMax(clientWidth, range), clientHeight));
    m_realigning = false;
}

void TForm::ScrollControlIntoView(QWidget *control)
{
    if (!m_hscroll->isVisible())
        return;
    const int position = m_hscroll->value();
    const QPoint at = control->mapTo(this, QPoint(0, 0));
    const int wanted = Metrics::ScrollIntoView(position, width(), at.x() + position, control->width());
    m_hscroll->setValue(std::clamp(wanted, m_hscroll->minimum(), m_hscroll->maximum()));
}

QList<QWidget *> TForm::TabStops() const
{
    QList<QWidget *> sequence;
    CollectTabSequence(this, sequence);
    sequence.removeIf([](QWidget *w) { return !IsTabStop(w); });
    return sequence;
}

bool TForm::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate) {
        FixOuterSize();
        if (!focusWidget()) {
            const QList<QWidget *> stops = TabStops();
            if (!stops.isEmpty())
                stops.first()->setFocus(Qt::ActiveWindowFocusReason);
        }
        if (!m_activatedOnce) {
            m_activatedOnce = true;
            if (OnActivate)
                OnActivate();
        }
    }
    return QWidget::event(event);
}

bool TForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the window handles itself must arrive as key presses, not be
        // taken by a shortcut somewhere else.
        switch (key->key()) {
        case Qt::Key_Tab: case Qt::Key_Backtab:
        case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
        case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Escape:
            event->accept();
            return true;
        default:
            if (key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z && !(key->modifiers() & Qt::ControlModifier)) {
                event->accept();
                return true;
            }
            return false;
        }
    }
    return HandleKey(key);
}

bool TForm::HandleKey(QKeyEvent *key)
{
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const bool alt = mods & Qt::AltModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    QWidget *focused = focusWidget();
    if (focused && !isAncestorOf(focused))
        focused = nullptr;

    switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (!alt && !ctrl) {
            const bool forward = key->key() == Qt::Key_Tab && !shift;
            // Stepping through the whole sequence, frames included, so that
            // Tab from a frame goes on from where the frame stands.
            QList<QWidget *> sequence;
            CollectTabSequence(this, sequence);
            if (QWidget *next = Step(sequence, focused, forward, IsTabStop))
                next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        }
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!alt && focused) {
            const bool forward = key->key() == Qt::Key_Right || key->key() == Qt::Key_Down;
            if (QWidget *next = Step(WindowedChildren(focused->parentWidget()), focused, forward))
                next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mods == Qt::NoModifier) {
            if (auto *button = qobject_cast<TButton *>(focused); button && button->isEnabled())
                button->click();
        }
        return true;
    case Qt::Key_Escape:
        return true;
    default:
        break;
    }

    if (key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z) {
        if (ctrl)
            return false;
        const QChar letter = QChar(u'A' + (key->key() - Qt::Key_A));
        for (TButton *button : findChildren<TButton *>()) {
            if (button->AccessKey() == letter && CanFocus(button)) {
                button->click();
                return true;
            }
        }
        return true;
    }
    return false;
}

void TForm::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.fillRect(event->rect(), m_color);
}

void TForm::resizeEvent(QResizeEvent *)
{
    Realign();
}

void TForm::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (Application && Application->MainForm() == this)
        Application->Terminate();
}

// ---------------------------------------------------------------- TApplication

namespace {


// The error display's box, centred on a monitor. QMessageBox settles its
// size only as it shows, and the window manager's frame is known only once
// it is mapped, so the box is placed as it shows, taking the frame to be the
// one around the window that was active, and put right once it is active.
class ErrorBox : public QMessageBox
{
public:
    ErrorBox(const QString &title, const QString &text, QScreen *screen, const QMargins &frame)
        : QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok), m_screen(screen), m_frame(frame)
    {
        setWindowModality(Qt::ApplicationModal);
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        Centre(m_frame);
    }

    bool event(QEvent *event) override
    {
        const bool result = QMessageBox::event(event);
        if (event->type() == QEvent::WindowActivate && !m_checked) {
            m_checked = true;
            const QMargins actual = FrameOf(this);
            if (actual != m_frame)
                Centre(actual);
        }
        return result;
    }

private:
    void Centre(const QMargins &frame)
    {
        if (!m_screen)
            return;
        QRect outer(QPoint(0, 0), size().grownBy(frame));
        outer.moveCenter(m_screen->geometry().center());
        MoveFrameTo(this, outer.topLeft(), frame);
    }

    QPointer<QScreen> m_screen;
    QMargins m_frame;
    bool m_checked = false;
};

void PrepareEnvironment()
{
    // The window scales itself to the screen's resolution while it loads;
    // Qt's own high-dpi scaling would stack on top of that and stop pictures
    // being drawn one image pixel per screen pixel.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
}

int &PrepareArgc(int &argc)
{
    PrepareEnvironment();
    return argc;
}

} // namespace

TApplication::TApplication(int &argc, char **argv) : QApplication(PrepareArgc(argc), argv)
{
    Application = this;
    m_title = Metrics::TitleFromExecutable(applicationFilePath());
    setApplicationName(m_title);
    setDesktopFileName(QStringLiteral(KOLVATRA_APP_ID));
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    setPalette(style()->standardPalette());
    // The layout names the classic dialog font; this face has the same
    // 13-pixel text height at 11 pixels, which the layout was drawn for.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"));
    m_icon = QIcon(QStringLiteral(":/kolvatra/icon.png"));
    setWindowIcon(m_icon);
    setQuitOnLastWindowClosed(false);

    // Asked at log-off whether it may end, the program agrees at once: it
    // holds nothing that could be saved.
    connect(this, &QGuiApplication::commitDataRequest, this, [](QSessionManager &) {});
    connect(this, &QGuiApplication::saveStateRequest, this, [](QSessionManager &manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
    });
    WatchForTermination();
}

TApplication::~TApplication()
{
    for (auto it = m_forms.rbegin(); it != m_forms.rend(); ++it)
        delete it->data();
    m_forms.clear();
    if (Application == this)
        Application = nullptr;
}

void TApplication::WatchForTermination()
{
    // A desktop session that ends sends SIGTERM; end the loop as a close would.
    if (sigtermPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, sigtermPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(sigtermPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] ssize_t ignored = ::read(sigtermPipe[0], &byte, 1);
        Terminate();
    });
    struct sigaction action = {};
    action.sa_handler = OnSigterm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

void TApplication::Initialize()
{
    // No initialisation hook is installed: the step stays so that start-up
    // keeps its order.
}

void TApplication::Adopt(QWidget *form)
{
    m_forms.emplace_back(form);
    if (!m_mainForm)
        m_mainForm = form;
    form->winId();
}

int TApplication::Run()
{
    if (m_mainForm)
        m_mainForm->show();
    return exec();
}

void TApplication::Terminate()
{
    quit();
}

void TApplication::Guard(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (...) {
        if (m_notifyDepth > 0 && !m_pending)
            m_pending = std::current_exception();
        else
            HandleException(std::current_exception());
    }
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    // Qt's widget code is built without exception support, so an error must
    // never unwind through it: handlers park theirs in Guard, and it is
    // shown here once the event that caused it has been handled.
    ++m_notifyDepth;
    bool result = false;
    try {
        result = QApplication::notify(receiver, event);
    } catch (...) {
        if (!m_pending)
            m_pending = std::current_exception();
        result = true;
    }
    --m_notifyDepth;
    if (m_pending) {
        std::exception_ptr error = std::exchange(m_pending, nullptr);
        HandleException(error);
    }
    return result;
}

void TApplication::HandleException(std::exception_ptr error)
{
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        message = e.Message();
    } catch (const std::bad_alloc &) {
        message = QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    try {
        ShowException(message);
    } catch (...) {
        // The error display itself failed; there is nowhere left to report it.
    }
}

void TApplication::ShowException(const QString &message)
{
    const QString text = Metrics::ErrorText(message);
    if (OnException) {
        OnException(text);
        return;
    }
    QPointer<QWidget> active = activeWindow();
    QScreen *screen = active ? active->screen() : primaryScreen();
    const QMargins frame = active ? FrameOf(active) : QMargins();
    ErrorBox box(m_title, text, screen, frame);
    box.setWindowIcon(m_icon);
    box.exec();
    if (active) {
        active->activateWindow();
        active->raise();
    }
}
