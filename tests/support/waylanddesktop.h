// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

// The sway desktop as a user drives it, for the suites that run inside
// tests/wayland/wl-session.sh: windows as sway's IPC lists them, keys through
// wtype, the screen read back through grim, the outputs' scale, and another
// program's clipboard through wl-copy and wl-paste. Every command is run
// under a time limit, so that a tool that hangs ends the wait, never the
// suite. missing() says which tools are not installed.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <optional>

namespace WaylandDesktop {

// How long a wait on the desktop lasts before it counts as a failure.
constexpr int kWaitMs = 15000;

// How a command ended: its exit code (-1 when it crashed or did not end in
// time) and what it wrote to standard output.
struct Result
{
    int code = -1;
    QByteArray out;
};

// Runs a command to its end, fed `input`, at most timeoutMs (whole seconds).
// It does not handle this process's events meanwhile.
Result run(const QString &program, const QStringList &args, const QByteArray &input = {}, int timeoutMs = 20000);

// A sway command ("output * scale 2", "[pid=12] focus"), on sway's IPC
// rather than through swaymsg; whether sway took it.
bool swaymsg(const QString &command);

// A window of the session as sway describes it.
struct Window
{
    qint64 pid = 0; // 0 for Xwayland's windows
    QString name;   // the title
    QRect rect;     // where its client area lies, in layout (logical) pixels
    bool focused = false;
};

QList<Window> windows();
// The window of this process with exactly this title.
std::optional<Window> findWindow(qint64 pid, const QString &name);
// Any window with exactly this title (for Xwayland's, which carry no pid).
std::optional<Window> findWindow(const QString &name);

// The screen's device pixels under a rectangle given in layout pixels,
// opaque, with the pointer drawn in when asked; null when grim failed.
QImage shot(const QRect &rect, bool withCursor = false);

// The scale of every output, or of the one named.
void setScale(qreal scale, const QString &output = QStringLiteral("*"));

// wtype's arguments: text ("as") or keys ("-k", "Tab", ...), to the window
// that holds the keyboard focus.
void keys(const QStringList &args);

// The types on the clipboard, as another program sees them.
QStringList offered();
// Empties the clipboard, so that what is offered next cannot be mistaken
// for what was offered before; whether it is empty within kWaitMs.
bool clearClipboard();
// Another program's clipboard: wl-copy serves these bytes as this type from
// the background until someone else takes the clipboard. Clears it first;
// whether the type is offered within kWaitMs.
bool putOnClipboard(const QByteArray &data, const QString &type);
// What another program reads as this type, opaque; null when it failed.
QImage readClipboard(const QString &type, int timeoutMs = 20000);

// Copies of the picture with alpha dropped and a device pixel ratio of 1,
// so that it compares equal with a screenshot of it.
QImage opaque(const QImage &image);

// The tools this driver needs that are not installed, for a QSKIP message.
QStringList missing();

// Another program's offer from tests/wlselectionowner.cpp, which
// misbehaves on purpose (slow, silent, trickling, thousands of types; see
// the usage there). Ready once the compositor made it the selection; ends
// when another program takes the clipboard, or with this object.
class Owner
{
public:
    // The compositor takes a long list of types one request at a time: on
    // busy processors 65,000 of them took it 17 s, so such an owner is
    // given longer than kWaitMs to be ready.
    explicit Owner(const QStringList &args, int readyWithinMs = kWaitMs);
    ~Owner();
    Owner(const Owner &) = delete;
    Owner &operator=(const Owner &) = delete;

    bool ready() const { return m_ready; }
    // The types it has been asked for so far, in order.
    QStringList asked();
    // Whether it prints a line that begins with one of these within ms (0:
    // whether it has by now), found by waiting on its output alone: the
    // caller's thread does nothing else meanwhile, as a busy one would not.
    bool waitForLine(const QList<QByteArray> &beginnings, int ms);

private:
    QProcess m_process;
    QByteArray m_output;
    bool m_ready = false;
};

// One running Kolvatra (the build's own) natively on the session's display.
class App
{
public:
    // started is called once the process runs, before its window shows
    // (for a sway rule on its pid).
    explicit App(const std::function<void(qint64 pid)> &started = {});
    ~App();
    App(const App &) = delete;
    App &operator=(const App &) = delete;

    qint64 pid() const { return m_process.processId(); }
    // Whether its main window showed within kWaitMs of the start.
    bool shown() const { return m_shown; }
    QProcess &process() { return m_process; }
    // Its main window, and its message box when one shows.
    std::optional<Window> main() const;
    bool hasBox() const;
    // A sway command for its main window ("focus", "move position 10 20").
    bool command(const QString &command) const;

    // Gives the main window the keyboard focus, which keys need; whether it
    // has it within kWaitMs.
    bool focus() const;

    // The main view's top-left corner as the screen shows it, at an output
    // scale that is a whole number.
    QImage view(const QSize &devicePixels, int scale = 1) const;
    // Whether the main view shows this picture within kWaitMs.
    bool shows(const QImage &expected, int scale = 1) const;

    // Presses keys that are harmless to repeat until the condition holds:
    // a key pressed while the focus is still moving can be lost. Each
    // attempt waits 4 s for the key's effect, so that a key that toggles is
    // pressed again only when its effect did not show.
    template <class Condition>
    bool pressUntil(const QStringList &keys, Condition done) const
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            WaylandDesktop::keys(keys);
            if (QTest::qWaitFor(done, 4000))
                return true;
        }
        return false;
    }

private:
    QProcess m_process;
    bool m_shown = false;
};

// Why the screen does not show the picture exactly, one picture pixel per
// device pixel, at a layout point of the app's main window, at any output
// scale (1.25 and 1.5 too); empty when it does. The compositor rounds a
// surface's place to whole device pixels, so the picture may start a device
// pixel either way of the point.
QString exact(const App &app, QPoint at, const QImage &picture, qreal scale);

// Why the screen does not show a black and white picture shrunk to exactly
// `size` device pixels, each of them a picture pixel rather than a blend of
// several (which the compositor's resampling would make), at a layout point
// of the main window; empty when it does.
QString exactlyShrunk(const App &app, QPoint at, const QSize &size, qreal scale);

} // namespace WaylandDesktop

