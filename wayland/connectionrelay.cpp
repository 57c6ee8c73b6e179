// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "wayland/connectionrelay.h"

#include "base/realtimepriority.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace Wayland {
namespace {

// libwayland sends at most 28 file descriptors with one sendmsg, and its
// receiving end has room for no more per recvmsg: the kernel drops the
// rest. So no more are taken at once from either end, and no more given.
constexpr int kMaxFdsAtOnce = 28;
constexpr std::size_t kBlock = std::size_t(64) << 10;
constexpr int kMaxIov = 16;
// The most written to the client between two reads of the compositor.
constexpr std::size_t kPiece = std::size_t(16) << 10;
// What the compositor sends is written to the client at once while it is
// a few events (an answer, a frame's callback, input), and otherwise only
// once the compositor has paused: for kPause after more than kFewBytes,
// for kQuiet after a burst, more than libwayland-server's buffer of 4096
// bytes without a pause of kPause, unless the burst has gone on for
// kLongestHoldBack. Writing to the client wakes its threads, and on a busy
// machine they take the processors the relay would have run on beside the
// compositor: the relay's wake-up is then queued behind the compositor,
// which writes on and fills its socket in under a millisecond (sway 1.7
// writes 65,000 types at 270 MB/s and fills the 180 KB in 0.7 ms; the relay
// was seen waiting 1 to 2.4 ms behind it, the other processors taken by the
// client's threads woken by the first 4 KB of the burst). On four
// processors tst_wayland's large offers were survived 12 times in 12 so,
// 9 in 12 with each read written on at once. A relay at real-time priority
// (below) writes everything on at once: no woken thread of the client's
// can keep it from its processor.
constexpr std::size_t kFewBytes = 1024;
constexpr std::size_t kBurstBytes = 4096;
constexpr auto kPause = std::chrono::microseconds(200);
constexpr auto kQuiet = std::chrono::milliseconds(5);
constexpr auto kLongestHoldBack = std::chrono::milliseconds(250);
// However it paces itself, the relay is an ordinary thread to the
// scheduler, and on a busy machine its wake-up can wait behind the
// compositor longer than the compositor takes to fill the socket (1 to
// 2.4 ms seen against 0.7 ms). So it asks for the lowest real-time
// priority (base/realtimepriority.h), which wakes it ahead of every
// ordinary thread. On two processors each kept busy by a loop,
// tst_wayland's large offers were survived 6 times in 6 so, 0 in 4
// without.
// Memory kept touched for what the compositor sends. Over a burst of long
// messages (types of 1000 characters) the compositor writes about as fast
// as the relay reads: on sway 1.7 in a virtual machine a page touched for
// the first time as it is read into (2.5 us) makes the relay slower than
// the compositor, which then fills its socket, while the client reads
// slower than either. A burst of types of 1000 characters was survived as
// long as it fitted in what was kept touched (2 MB of them dropped the
// program 4 times in 8 with 1 MiB, none with 4 MiB). Bursts of short types
// cost the compositor more per byte and are survived whatever their size
// (65,000 types of 100 characters with none kept).
constexpr std::size_t kWarmBlocks = 64;
// The compositor drops a client long before this, with its socket's buffer
// full (a few hundred kilobytes). A client this far behind has stopped
// reading altogether, and what it would read is only more of what it never
// took; holding more would move the loss from the connection to the
// machine's memory, or to the program's file descriptors (a pipe comes with
// each request for its Copy).
constexpr std::size_t kMaxHeldBytes = std::size_t(256) << 20;
constexpr std::size_t kMaxHeldFds = 256;

void closeAll(const std::vector<int> &fds)
{
    for (int fd : fds)
        ::close(fd);
}

// Bytes read from one end and not yet written to the other, with the file
// descriptors that came along. libwayland takes a message's descriptors
// from those received so far, in order, as it decodes the message: each
// batch is passed on with the very byte it came with (the first of the
// read that brought it), so that it arrives no later than before, and the
// peer never has more than one batch to take with one read.
class Held
{
public:
    enum class Result { More, Again, End };

    // `warm` blocks are touched now and kept once emptied, at most that many.
    explicit Held(std::size_t warm = 0) : m_keep(warm)
    {
        while (m_spare.size() < warm) {
            std::unique_ptr<char[]> data(new char[kBlock]);
            std::memset(data.get(), 0, kBlock);
            m_spare.push_back(std::move(data));
        }
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { clear(); }

    std::size_t size() const { return m_size; }
    std::size_t fdCount() const { return m_fdCount; }
    bool empty() const { return m_size == 0; }

    void clear()
    {
        for (const Batch &batch : m_batches)
            closeAll(batch.fds);
        m_batches.clear();
        m_fdCount = 0;
        while (!m_blocks.empty()) {
            release(m_blocks.front());
            m_blocks.pop_front();
        }
        m_start += m_size;
        m_size = 0;
    }

    // One read from fd. End when the peer has gone, or sent more
    // descriptors at once than libwayland ever does (some were lost).
    Result readFrom(int fd)
    {
        if (m_blocks.empty() || m_blocks.back().end == kBlock)
            m_blocks.push_back(Block{fresh()});
        Block &tail = m_blocks.back();
        iovec io{tail.data.get() + tail.end, kBlock - tail.end};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsAtOnce)];
        msghdr message = {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n;
        do
            n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? Result::Again : Result::End;
        std::vector<int> fds;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const std::size_t at = fds.size();
            fds.resize(at + count);
            std::memcpy(fds.data() + at, CMSG_DATA(c), count * sizeof(int));
        }
        if (n == 0 || (message.msg_flags & MSG_CTRUNC)) {
            closeAll(fds);
            return Result::End;
        }
        if (!fds.empty()) {
            m_fdCount += fds.size();
            m_batches.push_back(Batch{m_start + m_size, std::move(fds)});
        }
        tail.end += std::size_t(n);
        m_size += std::size_t(n);
        return Result::More;
    }

    // One write of at most `most` bytes to fd: More while bytes are left,
    // Again when fd takes no more now, End when the peer has gone.
    Result writeTo(int fd, std::size_t most)
    {
        if (m_size == 0)
            return Result::Again;
        // The batch that came with the first held byte goes with it; the
        // write stops short of the next batch's byte.
        const Batch *batch = !m_batches.empty() && m_batches.front().at <= m_start ? &m_batches.front() : nullptr;
        std::size_t limit = std::min(m_size, most);
        const std::size_t next = batch ? 1 : 0;
        if (m_batches.size() > next)
            limit = std::min<std::size_t>(limit, std::size_t(m_batches[next].at - m_start));
        iovec io[kMaxIov];
        int count = 0;
        for (std::size_t i = 0; i < m_blocks.size() && count < kMaxIov && limit > 0; ++i) {
            const Block &block = m_blocks[i];
            const std::size_t length = std::min(limit, block.end - block.begin);
            io[count++] = iovec{block.data.get() + block.begin, length};
            limit -= length;
        }
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsAtOnce)] = {};
        msghdr message = {};
        message.msg_iov = io;
        message.msg_iovlen = std::size_t(count);
        if (batch) {
            const std::size_t bytes = sizeof(int) * batch->fds.size();
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(bytes);
            cmsghdr *c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(bytes);
            std::memcpy(CMSG_DATA(c), batch->fds.data(), bytes);
        }
        ssize_t n;
        do
            n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? Result::Again : Result::End;
        // The peer has its own copies now.
        if (batch) {
            m_fdCount -= batch->fds.size();
            closeAll(batch->fds);
            m_batches.pop_front();
        }
        consume(std::size_t(n));
        return m_size ? Result::More : Result::Again;
    }

private:
    struct Block
    {
        std::unique_ptr<char[]> data;
        std::size_t begin = 0, end = 0;
    };
    struct Batch
    {
        std::uint64_t at; // the place in the stream of the byte it came with
        std::vector<int> fds;
    };

    std::unique_ptr<char[]> fresh()
    {
        if (m_spare.empty())
            return std::unique_ptr<char[]>(new char[kBlock]);
        std::unique_ptr<char[]> data = std::move(m_spare.back());
        m_spare.pop_back();
        return data;
    }

    void release(Block &block)
    {
        if (m_spare.size() < m_keep)
            m_spare.push_back(std::move(block.data));
    }

    void consume(std::size_t n)
    {
        m_start += n;
        m_size -= n;
        while (n > 0) {
            Block &head = m_blocks.front();
            const std::size_t taken = std::min(n, head.end - head.begin);
            head.begin += taken;
            n -= taken;
            if (head.begin == head.end && (m_blocks.size() > 1 || head.end == kBlock)) {
                release(head);
                m_blocks.pop_front();
            }
        }
        if (m_size == 0 && !m_blocks.empty())
            m_blocks.front().begin = m_blocks.front().end = 0;
    }

    std::deque<Block> m_blocks;
    std::deque<Batch> m_batches;
    std::vector<std::unique_ptr<char[]>> m_spare;
    std::size_t m_keep;
    std::uint64_t m_start = 0; // the place in the stream of the first held byte
    std::size_t m_size = 0;
    std::size_t m_fdCount = 0;
};

// The socket libwayland-client would connect to, or -1.
int connectToDisplay()
{
    const char *display = std::getenv("WAYLAND_DISPLAY");
    if (!display)
        display = "wayland-0";
    std::string path;
    if (display[0] == '/') {
        path = display;
    } else {
        const char *dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir)
            return -1;
        path = std::string(dir) + '/' + display;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The socket handed down in WAYLAND_SOCKET, read as libwayland-client reads
// it, or -1 when it names none.
int handedDown(const char *value)
{
    char *end = nullptr;
    errno = 0;
    const long fd = std::strtol(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || fd < 0 || fd > INT32_MAX)
        return -1;
    const int flags = ::fcntl(int(fd), F_GETFD);
    if (flags == -1)
        return -1;
    ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    return int(fd);
}

const char *programName()
{
    return program_invocation_short_name;
}

} // namespace

std::unique_ptr<ConnectionRelay> ConnectionRelay::start()
{
    const char *socketVariable = std::getenv("WAYLAND_SOCKET");
    const bool inherited = socketVariable != nullptr;
    const int compositor = inherited ? handedDown(socketVariable) : connectToDisplay();
    if (compositor < 0)
        return nullptr;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        if (!inherited)
            ::close(compositor);
        return nullptr;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        if (!inherited)
            ::close(compositor);
        return nullptr;
    }
    // Before the thread exists: the environment is no thread's to change
    // while another reads it.
    ::setenv("WAYLAND_SOCKET", std::to_string(pair[1]).c_str(), 1);
    return std::unique_ptr<ConnectionRelay>(new ConnectionRelay(compositor, pair[0], wake));
}

ConnectionRelay::ConnectionRelay(int compositor, int client, int wake)
    : m_compositor(compositor), m_client(client), m_wake(wake), m_thread([this] { run(); })
{
}

ConnectionRelay::~ConnectionRelay()
{
    const std::uint64_t one = 1;
    if (::write(m_wake, &one, sizeof one) < 0) {
        // An eventfd counter this far from its limit always takes one more.
    }
    m_thread.join();
    ::close(m_compositor);
    ::close(m_client);
    ::close(m_wake);
}

void ConnectionRelay::run()
{
    using Clock = std::chrono::steady_clock;
    // As ps, top and debuggers list it.
    pthread_setname_np(pthread_self(), "WaylandRelay");
    RealtimePriority priority;
    const bool mayBeRealtime = priority.granted();
    Held down(kWarmBlocks); // from the compositor, for the client
    Held up;                // from the client, for the compositor
    bool compositorOpen = true;
    bool clientOpen = true;
    const auto compositorGone = [&] {
        compositorOpen = false;
        up.clear();
    };
    const auto clientGone = [&] {
        clientOpen = false;
        down.clear();
    };
    // Bytes from the compositor since it last paused for kPause; whether
    // they made a burst, which lasts until a pause of kQuiet, and since
    // when; when the last of them came.
    std::size_t streak = 0;
    bool burst = false;
    Clock::time_point burstSince, lastCame;
    // How long the client's bytes wait still, or zero.
    const auto waitLeft = [&]() -> Clock::duration {
        if (mayBeRealtime || !compositorOpen || !clientOpen)
            return Clock::duration::zero();
        const Clock::time_point now = Clock::now();
        if (burst && now - burstSince >= kLongestHoldBack)
            return Clock::duration::zero();
        if (!burst && streak <= kFewBytes)
            return Clock::duration::zero();
        return std::max(Clock::duration::zero(), (burst ? kQuiet : kPause) - (now - lastCame));
    };
    for (;;) {
        // Once one end has gone, what is held for the other is still passed
        // on (the compositor's last words, a protocol error, say why it
        // ended), then the other end is told as well.
        if (!compositorOpen && (down.empty() || !clientOpen))
            break;
        if (!clientOpen && (up.empty() || !compositorOpen))
            break;
        // The compositor is read whenever it has anything. The client is
        // read only while what it sent has been passed on, so that it
        // meets the compositor's own pace, as it would without the relay.
        const Clock::duration left = down.empty() ? Clock::duration::zero() : waitLeft();
        const bool holdBack = left > Clock::duration::zero();
        pollfd fds[3] = {
            {m_wake, POLLIN, 0},
            {compositorOpen ? m_compositor : -1, short(POLLIN | (up.empty() ? 0 : POLLOUT)), 0},
            {clientOpen ? m_client : -1, short((up.empty() ? POLLIN : 0) | (down.empty() || holdBack ? 0 : POLLOUT)), 0},
        };
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)};
        priority.waiting();
        if (::ppoll(fds, 3, holdBack ? &timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        priority.woke();
        if (fds[0].revents)
            return; // the destructor closes both ends
        // A hung-up client is read to its end whatever is held, or poll
        // would report the hang-up again and again.
        const bool hungUp = fds[2].revents & (POLLHUP | POLLERR);
        bool readClient = clientOpen && ((fds[2].revents & POLLIN) || hungUp);
        // While the compositor writes a burst it gains on a reader that
        // does anything else: it is read again before each piece of other
        // work, until neither end has anything more.
        for (bool busy = true; busy;) {
            busy = false;
            priority.working();
            Held::Result result = Held::Result::Again;
            const std::size_t before = down.size();
            while (compositorOpen && (result = down.readFrom(m_compositor)) == Held::Result::More)
                busy = true;
            if (down.size() > before) {
                const Clock::time_point now = Clock::now();
                if (now - lastCame >= kPause)
                    streak = 0;
                if (now - lastCame >= kQuiet)
                    burst = false;
                streak += down.size() - before;
                if (!burst && streak > kBurstBytes) {
                    burst = true;
                    burstSince = now;
                }
                lastCame = now;
            }
            if (result == Held::Result::End)
                compositorGone();
            if (down.size() > m_peakHeld.load(std::memory_order_relaxed))
                m_peakHeld.store(down.size(), std::memory_order_relaxed);
            if (down.size() > kMaxHeldBytes || down.fdCount() > kMaxHeldFds) {
                std::fprintf(stderr,
                             "%s: ending the Wayland connection: the program has not read %zu MiB and %zu file "
                             "descriptors the compositor sent it\n",
                             programName(), down.size() >> 20, down.fdCount());
                ::shutdown(m_client, SHUT_RDWR);
                ::shutdown(m_compositor, SHUT_RDWR);
                return;
            }
            if (clientOpen && !down.empty() && waitLeft() == Clock::duration::zero()) {
                result = down.writeTo(m_client, kPiece);
                if (result == Held::Result::End)
                    clientGone();
                busy = busy || result == Held::Result::More;
            }
            if (readClient && (up.empty() || hungUp)) {
                result = up.readFrom(m_client);
                if (result == Held::Result::End)
                    clientGone();
                readClient = result == Held::Result::More;
                busy = busy || readClient;
            }
            if (compositorOpen && !up.empty()) {
                while ((result = up.writeTo(m_compositor, kBlock)) == Held::Result::More)
                    busy = true;
                if (result == Held::Result::End)
                    compositorGone();
            }
        }
    }
    // Each peer sees the end as it would see the other go: the client's
    // libwayland reads the end of its stream and reports a broken
    // connection, the compositor forgets the client.
    ::shutdown(m_client, SHUT_RDWR);
    ::shutdown(m_compositor, SHUT_RDWR);
}

} // namespace Wayland
