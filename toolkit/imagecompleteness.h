#pragma once

class QByteArray;

// Whether encoded bytes hold a whole picture, for the formats whose Qt
// reader takes data cut short as a whole picture (the missing rows black or
// grey) instead of failing on it. `format` is the reader's name ("bmp").
bool isCompleteImage(const QByteArray &bytes, const QByteArray &format);
