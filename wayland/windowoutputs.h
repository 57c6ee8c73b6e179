// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QObject;

// Which outputs a top-level window of the program lies on, as the compositor
// lists every client's windows (wlr-foreign-toplevel-management). Qt 6.4
// tells a window only of one screen, the first it entered, even while it
// lies across two; and sway 1.7 sends a surface laid over the window no
// enter or leave of its own.
namespace WaylandWindowOutputs {

// The names of the outputs ("HEADLESS-1") the window of this title lies on.
// None when it is not known: not on Wayland, no such protocol, or not
// exactly one window of the session bears the title (the list tells no
// program's windows from another's).
std::optional<QStringList> outputsOf(const QString &title);

// Calls changed whenever a window enters or leaves an output, for as long
// as receiver lives.
void watch(QObject *receiver, const std::function<void()> &changed);

} // namespace WaylandWindowOutputs
