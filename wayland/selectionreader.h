// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include "base/selectionread.h"

#include <memory>

class QByteArray;

namespace Wayland {

// Reads another program's clipboard selection on Qt's Wayland connection,
// with a data device of its own that exists only while a read is under way:
// the compositor sends every data device of the focused client the whole
// list of offered types at each focus change, and an owner may offer
// thousands.
//
// Formats are asked for and judged as base/readschedule.h says, each
// through a pipe of its own, which a thread of its own reads the moment the
// owner writes (wayland/pipepump.h). The events of the data
// device go to a queue of its own, so waiting here dispatches nothing of
// Qt's, and the connection's socket is read all along, so that a long list
// of types arriving meanwhile never fills it.
class SelectionReader : public SelectionRead::Types
{
public:
    SelectionReader();
    ~SelectionReader();
    SelectionReader(const SelectionReader &) = delete;
    SelectionReader &operator=(const SelectionReader &) = delete;

    // Whether the program runs on Qt's Wayland plugin and the compositor
    // has data devices.
    bool connected();

    // `maxBytes` caps the data held for the whole read, all formats in
    // flight together: a format that would pass it is dropped, and when no
    // other format is accepted the read throws EOutOfMemory.
    Outcome read(const Ranking &rank, const Choice &mayTakeNow, const CutShort &cutShort, const Acceptor &accept,
                 const Timing &timing, qint64 maxBytes, const Observer &observe = {}, const Idle &idle = {});

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace Wayland
