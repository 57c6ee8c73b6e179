// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QKeyEvent;
class QWindow;

// The window while a paste waits on another program, for as long as one
// PasteWait lives: it goes on painting (expose, resize) and shows the busy
// cursor once the wait passes 0.3 s, while what the user types is kept and
// handed back, in order, when the wait ends; clicks and pointer moves are
// dropped, since they would act on a window that shows no result yet.
// Escape gives the wait up, and so does the end of the program (its window
// closed, SIGTERM, the session ending).
//
// Qt's own way of holding input back (QEventLoop::ExcludeUserInputEvents)
// holds a close request too, and hides Escape, so the input is taken here
// as it reaches a window instead.
class PasteWait : public QObject
{
public:
    enum class Ending {
        None,   // still waiting, or ended by the reader
        Escape, // the user gave the wait up
        Quit,   // the program is ending
    };

    PasteWait();
    ~PasteWait() override;
    PasteWait(const PasteWait &) = delete;
    PasteWait &operator=(const PasteWait &) = delete;

    // A reader's idle function: lets the loop run once and says whether the
    // wait goes on.
    bool idle();
    std::function<bool()> idleFunction()
    {
        return [this] { return idle(); };
    }

    Ending ending() const { return m_ending; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct KeptKey
    {
        QPointer<QWindow> window;
        std::unique_ptr<QKeyEvent> event;
    };

    QElapsedTimer m_clock;
    std::vector<KeptKey> m_keys;
    Ending m_ending = Ending::None;
    bool m_busyCursor = false;
};
