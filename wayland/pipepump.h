// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QtGlobal>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Wayland {

// The pipes of a paste, read by a thread of their own the moment another
// program writes to them, and held until the reader takes the bytes.
//
// Sway's bridge from Xwayland (wlroots 0.15) writes each piece of an X11
// owner's transfer into the pipe without blocking and ends the transfer, as
// if it were whole, when the pipe is full just then. The reader's own thread
// is Qt's main thread, which decodes, paints and is descheduled on a busy
// machine for longer than the bridge takes to fill a pipe; this thread only
// reads, at the lowest real-time priority where the program may
// (base/realtimepriority.h), so the pipe empties as it fills.
//
// Each pipe's bytes are handed on in the order they came, its end after its
// last byte. What the thread holds of every pipe, taken or not, counts
// against one budget: a pipe that would pass it is read no further, as a
// runaway owner's would be by the reader itself.
class PipePump
{
public:
    using Id = std::uint64_t;
    enum class End {
        Open,       // more may come
        Whole,      // the owner closed its end
        Broken,     // the pipe failed
        OverBudget, // it would have passed the budget, and was let go
    };
    using Sink = std::function<void(const char *piece, qsizetype size)>;

    // Throws std::system_error when no thread or eventfd can be had.
    PipePump();
    ~PipePump();
    PipePump(const PipePump &) = delete;
    PipePump &operator=(const PipePump &) = delete;

    // Readable when anything came for a pipe since the last clearReady().
    int readyFd() const { return m_ready; }
    void clearReady();

    // The most held for all pipes at once, taken or not, until forgotten.
    void setBudget(qint64 bytes);

    // The thread takes fd (its read end, non-blocking) and closes it once
    // the pipe has ended or is forgotten. May throw std::bad_alloc; fd is
    // then still the caller's.
    Id add(int fd);
    // Nothing more of this pipe: its fd is closed by the thread, and its
    // bytes no longer count against the budget.
    void forget(Id id);
    // Hands what came of the pipe so far to `sink`, in order, at least a
    // piece and about `most` bytes at a time; the pipe's end once every
    // byte has been handed on. From one thread only, the reader's.
    End take(Id id, qsizetype most, const Sink &sink);

private:
    // A block is a mapping of its own, given back to the system as soon as
    // it is let go: freed to the heap it would stay with the process, beside
    // the reader's copy of the same bytes, up to twice the budget.
    struct Unmap
    {
        void operator()(char *data) const;
    };
    using Memory = std::unique_ptr<char, Unmap>;
    struct Block
    {
        Memory data;
        std::size_t begin = 0, end = 0;
    };
    struct Pipe
    {
        int fd = -1; // -1 once closed by the thread
        std::deque<Block> blocks;
        std::size_t counted = 0; // every byte read of it
        End end = End::Open;
    };

    void run();
    // Under m_mutex.
    void append(Pipe &pipe, const char *data, std::size_t size);
    Memory freshBlock();
    void closePipe(Pipe &pipe);

    int m_control = -1; // an eventfd that tells the thread of a change
    int m_ready = -1;   // an eventfd that tells the reader of bytes
    std::mutex m_mutex;
    std::map<Id, Pipe> m_pipes;
    std::vector<int> m_toClose; // of pipes forgotten while open
    std::vector<Memory> m_spare;
    std::vector<Block> m_taken; // the reader's, in take()
    Id m_next = 1;
    std::size_t m_budget = 0;
    std::size_t m_counted = 0;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace Wayland
