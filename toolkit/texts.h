// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

// The texts the program shows of itself: the title it goes by and the form of
// its error messages.
namespace Texts {

// The title the program goes by: the file name without directory, cut at its
// first ".", every character after the first lower-cased, at most 255 long.
QString titleFromExecutable(const QString &path);

// An error's text as shown: a "." is added unless the message is empty or
// already ends in a character that sorts at or below ".".
QString errorText(const QString &message);

} // namespace Texts
