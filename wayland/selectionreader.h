// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArrayView>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

class QByteArray;

namespace Wayland {

// Reads another program's clipboard selection on Qt's Wayland connection,
// with a data device of its own that exists only while a read is under way:
// the compositor sends every data device of the focused client the whole
// list of offered types at each focus change, and an owner may offer
// thousands.
//
// An owner encodes each request on its own main loop and may answer nothing
// else meanwhile, so a format that is slow to come is not given up: the next
// format is asked for beside it, each through a pipe of its own, read
// without blocking. The best format that is accepted wins; a worse one that
// came first waits for the better ones to end, unless `mayTakeNow` says its
// bytes hold the picture as well. A better format still unanswered when the
// overall bound passes ends the read with NoAnswer. The events of the data
// device go to a queue of its own, so waiting here dispatches nothing of
// Qt's, and the connection's socket is read all along, so that a long list
// of types arriving meanwhile never fills it.
class SelectionReader
{
public:
    struct Timing
    {
        int targetsMs; // for the compositor to hand over the offer and its types
        int formatMs;  // before the next format is asked for beside a slow one
        int overallMs; // for the data, once the types are known, whatever the owner does
        int stallMs;   // a format with no byte for this long makes no progress
    };

    enum class Outcome {
        Accepted,     // `accept` took one format's bytes
        NoOwner,      // nobody offers a selection
        NoAnswer,     // the owner answered nothing in time
        NothingTaken, // the owner answered, and `accept` took none of it
        GivenUp,      // `idle` said to stop waiting
    };

    // Picks and orders the offered formats worth asking for.
    using Ranking = std::function<QStringList(const QStringList &offered)>;
    // Whether a format that came whole may be judged while better ones,
    // each given by its type and the bytes it has sent so far, are still on
    // their way. Without one, a worse format always waits.
    using Choice = std::function<bool(QByteArrayView whole, const QList<std::pair<QString, QByteArrayView>> &coming)>;
    // Whether these bytes, offered as that type, are the picture. They are
    // lent for the call only. May throw; the read then ends and the
    // exception passes on.
    using Acceptor = std::function<bool(const QString &type, const QByteArray &bytes)>;
    // Sees each format's bytes as they come, before `accept` gets them
    // whole: decoding can then overlap the transfer. The size of the whole
    // is not known ahead here: `announced` is 0.
    using Observer = std::function<void(const QString &type, qint64 announced, const char *piece, qsizetype size)>;
    // Called at least every 50 ms while the read waits, so that the window
    // can go on; false ends the read at once with GivenUp.
    using Idle = std::function<bool()>;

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
    Outcome read(const Ranking &rank, const Choice &mayTakeNow, const Acceptor &accept, const Timing &timing,
                 qint64 maxBytes, const Observer &observe = {}, const Idle &idle = {});

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace Wayland
