// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

// The X11 desktop as a user drives it, for the suites that run the real
// program as a process of its own: its windows found by title, keys sent
// to them, and the screen read back. Needs xdotool and xwininfo (missing()
// says which are not installed). Every command is bounded.

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

namespace Desktop {

// xdotool's trimmed output; empty when it failed or took over 10 s. It talks
// only to the X server, so it is waited for without handling this process's
// events.
QByteArray xdotool(const QStringList &args);

// Visible windows whose title is exactly this (a regular expression).
QStringList windows(const QString &title);

// The window that has the keyboard focus.
QString activeWindow();

// Keys ("Tab Tab Return", "alt+b") to whichever window has the focus.
void keys(const QString &keys);

// Activates the window, waits until it has the focus, and sends it keys.
void press(const QString &window, const QString &keys);

// Presses keys until the condition holds: a key sent while the window
// manager is still moving the focus can be lost. Each attempt waits
// attemptMs for a key that arrived to show its effect, so keys that toggle
// (Swap) are not pressed twice.
bool pressUntil(const QString &window, const QString &keys, const std::function<bool()> &done,
                int attemptMs = 5000);

// Where the window's client area lies on the screen; an invalid rectangle
// when the window is not there.
QRect clientRect(const QString &window);

// What the screen shows there, opaque.
QImage grab(const QRect &rect);

// The tools this driver needs that are not installed, for a QSKIP message.
QStringList missing();

} // namespace Desktop
