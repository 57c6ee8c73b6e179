// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QImage>

class QSize;

// Memory for the big, short-lived buffers of a paste (the bytes of a
// transfer, the decoded picture), taken straight from the system in large
// pages where it offers them: filling 100 MB of fresh small pages costs more
// page faults than the copying itself.
class PageBuffer
{
public:
    PageBuffer() = default;
    ~PageBuffer();
    PageBuffer(PageBuffer &&other) noexcept;
    PageBuffer &operator=(PageBuffer &&other) noexcept;
    PageBuffer(const PageBuffer &) = delete;
    PageBuffer &operator=(const PageBuffer &) = delete;

    // Throw std::bad_alloc when the memory cannot be had.
    void reserve(qsizetype capacity);
    void append(const char *data, qsizetype size);

    const char *data() const { return m_data; }
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    void clear();

    // A picture whose pixels live in such memory, given back to the system
    // with the last copy of the picture; null when it cannot be had.
    static QImage image(QSize size, QImage::Format format);

private:
    char *m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};
