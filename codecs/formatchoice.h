// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <utility>

// Which of the formats another program sends for one paste may be taken
// while better ones are still on their way. Both platforms' readers ask the
// same question, so that a paste keeps the same picture on either.
//
// A worse format is often the faster one (an owner writes a BMP in a
// fraction of the time it spends compressing a PNG), but it may be a copy
// with the alpha dropped or the colours cut down, and nothing in a decoded
// picture tells that apart from the real thing. So it wins only where its
// own bytes, or the first bytes of the better formats, prove it holds every
// pixel exactly.
namespace FormatChoice {

// A better format of the same offer, not over yet: its type and the bytes
// that have come so far (none while the owner still encodes it).
using Coming = std::pair<QString, QByteArrayView>;

// Whether `bytes`, the whole of one format, may be taken now, while the
// formats in `coming`, all ranked above it, are still on their way. True
// when nothing better is coming. Judged by the bytes, not by the type they
// were offered as: only a header says what the pixels hold.
bool mayTakeNow(QByteArrayView bytes, const QList<Coming> &coming);

// Whether a format whose bytes came to their end but were not the picture
// is worth asking for once more: they are a picture cut short on the way
// (isCutShort), which the next transfer may bring whole, rather than bytes
// the owner got wrong, which it would only send again.
bool askAgain(QByteArrayView bytes);

} // namespace FormatChoice
