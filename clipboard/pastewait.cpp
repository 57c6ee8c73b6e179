// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "clipboard/pastewait.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

namespace {

// A wait shorter than this shows no busy cursor: it would only flicker.
constexpr qint64 kBusyCursorMs = 300;

bool isPointerInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

} // namespace

PasteWait::PasteWait()
{
    m_clock.start();
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

PasteWait::~PasteWait()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    if (m_busyCursor)
        QGuiApplication::restoreOverrideCursor();
    // Posted, they reach the window after the command that waited has
    // finished, or before its error box opens, as if typed then.
    if (m_ending != Ending::Quit)
        for (KeptKey &key : m_keys)
            if (key.window)
                QCoreApplication::postEvent(key.window, key.event.release());
}

bool PasteWait::idle()
{
    if (m_ending == Ending::None) {
        if (!m_busyCursor && m_clock.elapsed() >= kBusyCursorMs &&
            qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            m_busyCursor = true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return m_ending == Ending::None;
}

bool PasteWait::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Quit) {
        m_ending = Ending::Quit;
        return false;
    }
    // Input reaches a window first, before any control of it.
    if (!watched->isWindowType())
        return false;
    if (type == QEvent::Close) {
        // The window goes on closing, which ends the program.
        if (event->spontaneous())
            m_ending = Ending::Quit;
        return false;
    }
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            if (type == QEvent::KeyPress && m_ending == Ending::None)
                m_ending = Ending::Escape;
            return true;
        }
        m_keys.push_back({static_cast<QWindow *>(watched), std::unique_ptr<QKeyEvent>(key->clone())});
        return true;
    }
    return isPointerInput(type);
}
