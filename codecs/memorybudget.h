// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QImage>

class QSize;

// How much memory one decoded picture may take.
namespace MemoryBudget {

// Half of what the process can still get: the least of physical memory, what
// the system has available, and the room left under the process's own
// limits (address space, data segment, its cgroup's memory limit). Half,
// since the encoded bytes, the slots and a later Copy's encodings live
// beside the picture. Read anew on every call; nothing is allocated.
qint64 pictureBytes();

// Whether a picture of this size and format fits in the given number of bytes.
bool fits(QSize size, QImage::Format format, qint64 budget);

// QImageReader's allocation limit is one setting for the whole program; this
// lifts it to a budget for one decode and puts it back afterwards.
class ReaderLimit
{
public:
    explicit ReaderLimit(qint64 bytes);
    ~ReaderLimit();
    ReaderLimit(const ReaderLimit &) = delete;
    ReaderLimit &operator=(const ReaderLimit &) = delete;

private:
    int m_previous;
};

} // namespace MemoryBudget
