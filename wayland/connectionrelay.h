// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

namespace Wayland {

// A Wayland client's connection to the compositor, relayed by a thread of
// its own that reads whatever the compositor sends the moment it arrives
// and holds it until the client reads it, passed on once the compositor
// pauses.
//
// libwayland-server drops a client as soon as the client's socket cannot
// take a message (sendmsg's EAGAIN is an error there), and the compositor
// writes some things in one burst: every data device of the focused client
// gets another program's whole list of offered types at each focus change,
// megabytes where the list is long. libwayland-client reads 4 KiB at a time
// and dispatches them before it reads on, slower than the compositor
// writes, and not at all while the client's event loop is busy; the relay
// reads in large pieces and parses nothing, so the burst only waits for
// the client in the relay's memory. It needs a processor the moment the
// compositor writes, so it runs at the lowest real-time priority where the
// program may (see the .cpp); where it may not, and the processors are
// busy, it can still fall behind.
//
// A client that falls hundreds of megabytes behind has its connection ended
// as the compositor would have ended it long before, with a line on stderr.
//
// Uses no Qt, so that a plain libwayland client (the tests' clipboard owner)
// can come through one too.
class ConnectionRelay
{
public:
    // Connects where libwayland-client would (the socket handed down in
    // WAYLAND_SOCKET, taken over, else $WAYLAND_DISPLAY, by default
    // "wayland-0", under $XDG_RUNTIME_DIR, or as an absolute path) and puts
    // the client's end of the relay in WAYLAND_SOCKET, where the next
    // wl_display_connect takes it. Null, with the environment as it was,
    // when there is no compositor to connect to: the client then finds that
    // out in its own words.
    static std::unique_ptr<ConnectionRelay> start();

    // Ends the thread and both connections. The client's end stays the
    // client's: once it has been taken, the client sees its connection end
    // as though the compositor had gone.
    ~ConnectionRelay();
    ConnectionRelay(const ConnectionRelay &) = delete;
    ConnectionRelay &operator=(const ConnectionRelay &) = delete;

    // The most bytes from the compositor held at once, not yet read by the
    // client.
    std::size_t peakHeld() const { return m_peakHeld.load(std::memory_order_relaxed); }

private:
    ConnectionRelay(int compositor, int client, int wake);
    void run();

    int m_compositor; // the compositor's socket, read and written by the thread only
    int m_client;     // our end of the pair; the client holds the other
    int m_wake;       // an eventfd that tells the thread to end
    std::atomic<std::size_t> m_peakHeld{0};
    std::thread m_thread;
};

} // namespace Wayland
