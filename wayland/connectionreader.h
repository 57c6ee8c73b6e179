// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

namespace Wayland {

// Starts, once, a thread that reads Qt's Wayland connection whenever the
// compositor has written to it; a no-op off Qt's Wayland plugin. It only
// moves events from the socket into their queues: Qt still dispatches them
// on the GUI thread. The compositor's buffer for a client is small and it
// drops a client whose socket is full, and it writes the whole list of
// another program's types in one go at each focus change and each new
// selection, while Qt reads its socket in turns with the GUI thread, 4 KiB
// at a time, and not at all while a command runs.
void keepConnectionRead();

} // namespace Wayland
