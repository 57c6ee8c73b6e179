// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArrayView>
#include <QList>
#include <QStringList>

#include <functional>
#include <utility>

class QByteArray;

// What a read of another program's clipboard is told and answers, the same
// on X11 and on Wayland, so that one paste engine drives either reader.
namespace SelectionRead {

struct Timing
{
    int targetsMs;      // for the owner to list its formats
    int formatMs;       // before the next format is asked for beside a slow one
    int overallMs;      // for the data, whatever the owner does
    int stallMs = 4000; // a format with no byte for this long makes no progress
};

enum class Outcome {
    Accepted,     // `accept` took one format's bytes
    NoOwner,      // nobody offers a selection
    NoAnswer,     // the owner answered nothing usable in time
    NothingTaken, // the owner answered, and `accept` took none of it
    GivenUp,      // `idle` said to stop waiting
};

// Picks and orders the offered formats worth asking for.
using Ranking = std::function<QStringList(const QStringList &offered)>;
// Whether a format that came whole may be judged while better ones, each
// given by its type and the bytes it has sent so far, are still on their
// way. Without one, a worse format always waits.
using Choice = std::function<bool(QByteArrayView whole, const QList<std::pair<QString, QByteArrayView>> &coming)>;
// Whether bytes that came to their end and were not the picture are the
// beginning of one, cut short on the way: a bridge between two clipboards
// may end a transfer early as if it were whole. Such a format is asked for
// once more. Without one, no format is asked for twice.
using CutShort = std::function<bool(QByteArrayView bytes)>;
// Whether these bytes, offered as that type, are the picture. They are lent
// for the call only. May throw; the read then ends and the exception passes on.
using Acceptor = std::function<bool(const QString &type, const QByteArray &bytes)>;
// Sees a format's bytes as they come, before `accept` gets them whole:
// decoding can then overlap the transfer. `announced` is the size the owner
// announced for the whole, 0 where it cannot tell.
using Observer = std::function<void(const QString &type, qint64 announced, const char *piece, qsizetype size)>;
// Called at least every 50 ms while the read waits on the owner, so that the
// window can go on; false ends the read at once with GivenUp.
using Idle = std::function<bool()>;

// The names a platform's reader speaks in, for it to inherit.
struct Types
{
    using Timing = SelectionRead::Timing;
    using Outcome = SelectionRead::Outcome;
    using Ranking = SelectionRead::Ranking;
    using Choice = SelectionRead::Choice;
    using CutShort = SelectionRead::CutShort;
    using Acceptor = SelectionRead::Acceptor;
    using Observer = SelectionRead::Observer;
    using Idle = SelectionRead::Idle;
};

} // namespace SelectionRead
