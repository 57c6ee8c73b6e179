// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

class QByteArray;

// Whether encoded bytes hold a whole picture, judged from their structure
// before any decoding: all the data the header announces is there (Qt's
// readers take many kinds of data cut short as a whole picture, the missing
// rows black), and the header claims no more pixels than that data can hold
// (a few hundred bytes that claim 20000 x 20000 pixels are a bomb, not a
// picture). `format` is the reader's name ("bmp"); formats this cannot judge
// are refused.
bool isCompleteImage(const QByteArray &bytes, const QByteArray &format);
