// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QObject;
class QWindow;

// Which outputs a top-level window of the program lies on, as the compositor
// lists every client's windows (wlr-foreign-toplevel-management). Qt 6.4
// tells a window only of one screen, the first it entered, even while it
// lies across two; and sway 1.7 sends a surface laid over the window no
// enter or leave of its own.
namespace WaylandWindowOutputs {

// The names of the outputs ("HEADLESS-1") a top-level window lies on, one
// of them the output Qt puts it on (its screen's name). The list names
// windows only by title, so a window's entry is known for the entry's whole
// life once the window had the keyboard focus and the list agreed which
// entry took it (WaylandOwnEntries). Until then, when several windows bear its title, the
// window is the only one of them on that output, or, while it is active,
// the only focused one there; else it is not known. None when it is not
// known, or not on Wayland, or the compositor keeps no such list.
std::optional<QStringList> outputsOf(QWindow *window, const QString &output);

// Calls changed whenever a window enters or leaves an output, gains or
// loses the focus, or its entry becomes known, for as long as receiver
// lives.
void watch(QObject *receiver, const std::function<void()> &changed);

} // namespace WaylandWindowOutputs
