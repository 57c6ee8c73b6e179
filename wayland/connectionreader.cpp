// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "wayland/connectionreader.h"

#include "wayland/registry.h"

#include <QCoreApplication>

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

namespace Wayland {
namespace {

struct Reader
{
    wl_display *display = nullptr;
    wl_event_queue *queue = nullptr; // stays empty: it only lets the thread take part in reading
    int wake[2] = {-1, -1};
    std::thread thread;

    void run()
    {
        const int fd = wl_display_get_fd(display);
        for (;;) {
            // The libwayland protocol for reading from several threads: each
            // prepares, polls and reads or cancels; the last one to read
            // takes the bytes and wakes the others.
            if (wl_display_prepare_read_queue(display, queue) != 0) {
                wl_display_dispatch_queue_pending(display, queue);
                continue;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                wl_display_cancel_read(display);
                continue;
            }
            if (fds[1].revents) {
                wl_display_cancel_read(display);
                return;
            }
            if (fds[0].revents & POLLIN) {
                if (wl_display_read_events(display) < 0)
                    return; // the connection is broken; Qt reports it
            } else {
                wl_display_cancel_read(display);
                if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                    return;
            }
        }
    }

    void stop()
    {
        if (!thread.joinable())
            return;
        const char byte = 0;
        if (::write(wake[1], &byte, 1) == 1)
            thread.join();
        else
            thread.detach();
    }
};

} // namespace

void keepConnectionRead()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    wl_display *display = WaylandRegistry::display();
    if (!display)
        return;
    auto *reader = new Reader; // lives as long as the program
    reader->display = display;
    reader->queue = wl_display_create_queue(display);
    if (!reader->queue || ::pipe2(reader->wake, O_CLOEXEC) != 0)
        return;
    reader->thread = std::thread([reader] { reader->run(); });
    // Before Qt closes the connection.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [reader] { reader->stop(); });
}

} // namespace Wayland
