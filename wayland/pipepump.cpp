// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "wayland/pipepump.h"

#include "base/realtimepriority.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace Wayland {
namespace {

// What the bridge writes at once is a piece of 64 KiB.
constexpr std::size_t kRead = std::size_t(64) << 10;
constexpr std::size_t kBlock = std::size_t(256) << 10;
// Read from one pipe per turn before the others get theirs.
constexpr std::size_t kTurn = std::size_t(1) << 20;
// Blocks kept once emptied, for a reader that keeps up: what it is handed
// comes back for the next bytes, touched already.
constexpr std::size_t kSpareBlocks = 1;
// Held beside the pipes' bytes, at most: the blocks kept, the one being
// copied to the reader and what was just read. Counted against the budget
// too, so that everything held for a read stays within it.
constexpr std::size_t kHeldBeside = (kSpareBlocks + 1) * kBlock + kRead;

void signal(int fd)
{
    const std::uint64_t one = 1;
    if (::write(fd, &one, sizeof one) < 0) {
        // Already signalled as often as an eventfd counts: it stays readable.
    }
}

} // namespace

PipePump::PipePump()
{
    m_control = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_control < 0 || m_ready < 0) {
        const int error = errno;
        if (m_control >= 0)
            ::close(m_control);
        if (m_ready >= 0)
            ::close(m_ready);
        throw std::system_error(error, std::generic_category());
    }
    try {
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        ::close(m_control);
        ::close(m_ready);
        throw;
    }
}

PipePump::~PipePump()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    signal(m_control);
    m_thread.join();
    for (auto &[id, pipe] : m_pipes)
        closePipe(pipe);
    for (int fd : m_toClose)
        ::close(fd);
    ::close(m_control);
    ::close(m_ready);
}

void PipePump::clearReady()
{
    std::uint64_t count;
    if (::read(m_ready, &count, sizeof count) < 0) {
        // Not signalled: nothing to clear.
    }
}

void PipePump::setBudget(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_budget = std::size_t(std::max<qint64>(bytes, 0));
}

PipePump::Id PipePump::add(int fd)
{
    Id id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_next;
        m_pipes[id].fd = fd;
        ++m_next;
    }
    signal(m_control);
    return id;
}

void PipePump::forget(Id id)
{
    std::deque<Block> blocks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_pipes.find(id);
        if (it == m_pipes.end())
            return;
        m_counted -= it->second.counted;
        // The thread may be polling it: only the thread closes it.
        if (it->second.fd >= 0)
            m_toClose.push_back(it->second.fd);
        blocks = std::move(it->second.blocks);
        m_pipes.erase(it);
    }
    signal(m_control);
}

PipePump::End PipePump::take(Id id, qsizetype most, const Sink &sink)
{
    // Kept from one call to the next: nothing is allocated per piece.
    std::vector<Block> &taken = m_taken;
    taken.clear();
    End end = End::Open;
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_pipes.find(id);
        if (it == m_pipes.end())
            return End::Broken;
        Pipe &pipe = it->second;
        std::size_t size = 0;
        while (!pipe.blocks.empty() && (taken.empty() || size < std::size_t(most))) {
            size += pipe.blocks.front().end - pipe.blocks.front().begin;
            taken.push_back(std::move(pipe.blocks.front()));
            pipe.blocks.pop_front();
        }
        more = !pipe.blocks.empty();
        if (!more)
            end = pipe.end;
    }
    // The rest on the reader's next turn.
    if (more)
        signal(m_ready);
    // Each block let go once copied, so that the bytes are held twice for
    // no more than a block.
    for (Block &block : taken) {
        sink(block.data.get() + block.begin, qsizetype(block.end - block.begin));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_spare.size() < kSpareBlocks)
                m_spare.push_back(std::move(block.data));
        }
        block.data.reset();
    }
    taken.clear();
    return end;
}

void PipePump::append(Pipe &pipe, const char *data, std::size_t size)
{
    while (size > 0) {
        if (pipe.blocks.empty() || pipe.blocks.back().end == kBlock)
            pipe.blocks.push_back(Block{freshBlock()});
        Block &tail = pipe.blocks.back();
        const std::size_t part = std::min(size, kBlock - tail.end);
        std::memcpy(tail.data.get() + tail.end, data, part);
        tail.end += part;
        data += part;
        size -= part;
    }
}

void PipePump::Unmap::operator()(char *data) const
{
    ::munmap(data, kBlock);
}

PipePump::Memory PipePump::freshBlock()
{
    if (m_spare.empty()) {
        void *data = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED)
            throw std::bad_alloc();
        return Memory(static_cast<char *>(data));
    }
    Memory block = std::move(m_spare.back());
    m_spare.pop_back();
    return block;
}

void PipePump::closePipe(Pipe &pipe)
{
    if (pipe.fd >= 0)
        ::close(pipe.fd);
    pipe.fd = -1;
}

void PipePump::run()
{
    // As ps, top and debuggers list it.
    pthread_setname_np(pthread_self(), "WaylandPipes");
    RealtimePriority priority;
    std::unique_ptr<char[]> buffer(new char[kRead]);
    std::vector<pollfd> fds;
    std::vector<Id> ids;
    for (;;) {
        fds.assign(1, pollfd{m_control, POLLIN, 0});
        ids.assign(1, 0);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
            for (int fd : m_toClose)
                ::close(fd);
            m_toClose.clear();
            for (const auto &[id, pipe] : m_pipes) {
                if (pipe.fd >= 0) {
                    fds.push_back(pollfd{pipe.fd, POLLIN, 0});
                    ids.push_back(id);
                }
            }
        }
        priority.waiting();
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0 && errno != EINTR)
            return;
        priority.woke();
        if (fds[0].revents) {
            std::uint64_t count;
            if (::read(m_control, &count, sizeof count) < 0) {
                // Another wake-up took it.
            }
        }
        // Each pipe is read until it is empty, a turn at a time while
        // another has bytes too, before the thread waits again.
        for (bool busy = true; busy;) {
            busy = false;
            bool came = false;
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].fd < 0)
                    continue;
                std::size_t turn = 0;
                while (turn < kTurn) {
                    priority.working();
                    ssize_t n;
                    do
                        n = ::read(fds[i].fd, buffer.get(), kRead);
                    while (n < 0 && errno == EINTR);
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break;
                    std::lock_guard<std::mutex> lock(m_mutex);
                    const auto it = m_pipes.find(ids[i]);
                    if (it == m_pipes.end() || m_stop) {
                        fds[i].fd = -1; // forgotten meanwhile: closed on the next round
                        break;
                    }
                    Pipe &pipe = it->second;
                    came = true;
                    if (n > 0 && m_counted + std::size_t(n) + kHeldBeside > m_budget) {
                        pipe.end = End::OverBudget;
                    } else if (n > 0) {
                        try {
                            append(pipe, buffer.get(), std::size_t(n));
                        } catch (const std::bad_alloc &) {
                            pipe.end = End::OverBudget;
                        }
                        if (pipe.end == End::Open) {
                            pipe.counted += std::size_t(n);
                            m_counted += std::size_t(n);
                            turn += std::size_t(n);
                            continue;
                        }
                    } else {
                        pipe.end = n == 0 ? End::Whole : End::Broken;
                    }
                    // Its end: the owner sees EPIPE on the next write.
                    closePipe(pipe);
                    fds[i].fd = -1;
                    break;
                }
                if (turn >= kTurn)
                    busy = true;
            }
            if (came)
                signal(m_ready);
        }
    }
}

} // namespace Wayland
