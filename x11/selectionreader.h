// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QStringList>

#include <functional>
#include <memory>

class QByteArray;

namespace X11 {

// Reads another program's CLIPBOARD selection on an X connection of its own,
// so that every wait has a bound of our choosing and the input arriving on
// Qt's connection meanwhile stays queued for the window.
//
// An owner encodes each request on its own main loop and answers nothing
// else meanwhile, so a format that is slow to come is not given up: the next
// format is asked for beside it, and whichever answer comes first and is
// accepted ends the read. Each request has a property of its own, so that a
// late answer is never taken for another request's.
class SelectionReader
{
public:
    struct Timing
    {
        int targetsMs;  // for the list of offered formats
        int formatMs;   // before the next format is asked for beside a slow one
        int overallMs;  // for the whole read, whatever the owner does
    };

    enum class Outcome {
        Accepted,     // `accept` took one format's bytes
        NoOwner,      // nobody owns the clipboard
        NoAnswer,     // the owner answered nothing in time
        NothingTaken, // the owner answered, and `accept` took none of it
    };

    // Picks and orders the offered formats worth asking for.
    using Ranking = std::function<QStringList(const QStringList &offered)>;
    // Whether these bytes, offered as that type, are the picture. They are
    // lent for the call only. May throw; the read then ends and the
    // exception passes on.
    using Acceptor = std::function<bool(const QString &type, const QByteArray &bytes)>;

    // Sees the pieces of a format sent in several (INCR), as they come,
    // before `accept` gets the whole bytes: decoding can then overlap the
    // transfer. `announced` is the size the owner announced for the whole.
    using Observer = std::function<void(const QString &type, qint64 announced, const char *piece, qsizetype size)>;

    SelectionReader();
    ~SelectionReader();
    SelectionReader(const SelectionReader &) = delete;
    SelectionReader &operator=(const SelectionReader &) = delete;

    // Called from within an Observer that keeps what it needs of the pieces
    // itself: the reader then keeps none of that format's data, and its
    // Acceptor gets empty bytes, so that a big transfer is never held twice.
    void dropObserved();

    // Connects on first use; false when no X server can be reached.
    bool connected();

    // `maxBytes` caps one format's data; a format that exceeds it throws
    // EOutOfMemory.
    Outcome read(const Ranking &rank, const Acceptor &accept, const Timing &timing, qint64 maxBytes,
                 const Observer &observe = {});

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace X11
