// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include "base/exceptions.h"
#include "base/selectionread.h"
#include "codecs/formatchoice.h"
#include "codecs/imagedecoding.h"

#include <QElapsedTimer>
#include <QImage>
#include <QString>

// One read of another program's clipboard by a platform's reader on its
// own (X11::SelectionReader, Wayland::SelectionReader), with the program's
// ranking, choice and decoding, as the reader suites look at it.
namespace ReaderRun {

struct Read
{
    SelectionRead::Outcome outcome = SelectionRead::Outcome::NoAnswer;
    QImage image;
    QString error; // the message of what the read threw
    qint64 ms = 0;
};

template <class Reader>
Read readWith(Reader &reader, const SelectionRead::Timing &timing, qint64 maxBytes = qint64(1) << 30,
              const SelectionRead::Idle &idle = {})
{
    Read result;
    QElapsedTimer timer;
    timer.start();
    const auto accept = [&](const QString &type, const QByteArray &bytes) {
        result.image = ImageDecoding::decode(bytes, type);
        return !result.image.isNull();
    };
    try {
        result.outcome =
            reader.read(&ImageDecoding::rankedTypes, &FormatChoice::mayTakeNow, &FormatChoice::askAgain, accept, timing,
                        maxBytes, {}, idle);
    } catch (const Exception &e) {
        result.error = e.Message();
    }
    result.ms = timer.elapsed();
    return result;
}

} // namespace ReaderRun
