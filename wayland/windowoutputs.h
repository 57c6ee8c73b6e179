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

// The names of the outputs ("HEADLESS-1") a window of this title lies on,
// one of them the output Qt puts it on (its screen's name). The list tells
// no program's windows from another's: when several windows bear the
// title, the window is the only one of them on that output, or, while it
// is `active` (has the keyboard focus), the only focused one there; else it
// is not known. None when it is not known, or not on Wayland, or the
// compositor keeps no such list.
std::optional<QStringList> outputsOf(const QString &title, const QString &output, bool active);

// Calls changed whenever a window enters or leaves an output or gains or
// loses the focus, for as long as receiver lives.
void watch(QObject *receiver, const std::function<void()> &changed);

} // namespace WaylandWindowOutputs
