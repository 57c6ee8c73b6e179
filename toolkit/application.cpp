// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "toolkit/application.h"

#include "toolkit/errorbox.h"
#include "base/exceptions.h"
#include "toolkit/highdpi.h"
#include "toolkit/terminationwatcher.h"
#include "toolkit/texts.h"
#include "toolkit/windowframe.h"

#include <QScreen>
#include <QSessionManager>
#include <QStyle>
#include <QStyleFactory>

TApplication *Application = nullptr;

namespace {

// At most this long on input that came in before an error box opens.
constexpr int kQueuedInputMs = 200;

// Qt reads its scaling settings as the application object is built, so they
// are set while the constructor's arguments are evaluated.
int &prepareArgc(int &argc)
{
    prepareHighDpi();
    return argc;
}

} // namespace

TApplication::TApplication(int &argc, char **argv) : QApplication(prepareArgc(argc), argv)
{
    Application = this;
    m_title = Texts::titleFromExecutable(applicationFilePath());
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
    new TerminationWatcher([this] { Terminate(); }, this);
}

TApplication::~TApplication()
{
    for (auto it = m_forms.rbegin(); it != m_forms.rend(); ++it)
        delete it->data();
    m_forms.clear();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize()
{
    // No initialisation hook is installed: the step stays so that start-up
    // keeps its order.
}

void TApplication::adopt(QWidget *form)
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
    if (isSilent(error))
        return;
    try {
        ShowException(messageOf(error));
    } catch (...) {
        // The error display itself failed; there is nowhere left to report it.
    }
}

void TApplication::ShowException(const QString &message)
{
    const QString text = Texts::errorText(message);
    if (OnException) {
        OnException(text);
        return;
    }
    // Keys typed while the failing command waited (a paste on an owner that
    // does not answer) are still queued for the window they were typed in;
    // once the box is up Qt would drop them, the window being blocked by it.
    // So they are handled first, as the loop would have.
    processEvents(QEventLoop::AllEvents, kQueuedInputMs);
    QPointer<QWidget> active = activeWindow();
    QScreen *screen = active ? active->screen() : primaryScreen();
    const QMargins frame = active ? frameOf(active) : QMargins();
    ErrorBox box(m_title, text, screen, frame);
    box.setWindowIcon(m_icon);
    box.exec();
    if (active) {
        active->activateWindow();
        active->raise();
    }
}
