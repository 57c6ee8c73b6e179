// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <new>

// A byte buffer written at its end, whose final size is not known ahead:
// realloc moves large blocks by remapping pages rather than copying them.
class GrowableBuffer
{
public:
    GrowableBuffer() = default;
    GrowableBuffer(const GrowableBuffer &) = delete;
    GrowableBuffer &operator=(const GrowableBuffer &) = delete;
    ~GrowableBuffer() { std::free(m_data); }

    uchar *data() const { return m_data; }
    qsizetype size() const { return m_size; }
    qsizetype room() const { return m_capacity - m_size; }
    uchar *end() const { return m_data + m_size; }
    // Counts bytes written at end() as part of the buffer.
    void grow(qsizetype by) { m_size += by; }
    void release()
    {
        std::free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
    }

    // At least this much room at end(); throws std::bad_alloc when it cannot
    // be had.
    void reserveRoom(qsizetype room)
    {
        if (m_capacity - m_size >= room)
            return;
        const qsizetype capacity = std::max(m_size + room, m_capacity + m_capacity / 2);
        void *data = std::realloc(m_data, size_t(capacity));
        if (!data)
            throw std::bad_alloc();
        m_data = static_cast<uchar *>(data);
        m_capacity = capacity;
    }

private:
    uchar *m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};
