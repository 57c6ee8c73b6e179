// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// Another program reading the CLIPBOARD selection in one target, as bare
// xcb, timing from its request: when the first bytes of data arrive and when
// the whole transfer (INCR included) is done. xclip -o cannot tell the first
// moment, as it writes nothing before the end.
//
// Usage: bench_xread TARGET [FILE]   prints "first_s whole_s bytes"; the
// data go to FILE when given. With "-" for TARGET it times the bytes on its
// standard input instead, from its own start (for wl-paste ... | bench_xread -).

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the server's reply. The 0 (only_if_exists) makes the server create an unknown name, so
// XCB_ATOM_NONE comes back only when the request fails. The reply belongs to the caller, hence the
// free.
xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// Blocks until an event of this type arrives and frees all others on the way, so nothing needed
// later may come before it. Returns null once the connection is broken; otherwise the caller frees
// the event.
xcb_generic_event_t *waitFor(xcb_connection_t *c, uint8_t type)
{
    for (;;) {
        xcb_generic_event_t *e = xcb_wait_for_event(c);
        if (!e)
            return nullptr;
        // The top bit marks events sent by another client, as a selection owner sends its
        // SelectionNotify: 159 & 0x7f = 31.
        if ((e->response_type & 0x7f) == type)
            return e;
        std::free(e);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TARGET [FILE]\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "-") == 0) {
        const Clock::time_point start = Clock::now();
        static char buffer[1 << 20];
        double first = -1;
        unsigned long long bytes = 0;
        for (;;) {
            const ssize_t n = read(0, buffer, sizeof buffer);
            if (n <= 0)
                break;
            // Stays -1 if the input ends without a byte.
            if (first < 0)
                first = std::chrono::duration<double>(Clock::now() - start).count();
            bytes += unsigned(n);
        }
        std::printf("%.4f %.4f %llu\n", first, std::chrono::duration<double>(Clock::now() - start).count(), bytes);
        return bytes > 0 ? 0 : 1;
    }
    FILE *out = argc > 2 ? std::fopen(argv[2], "wb") : nullptr;
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // INCR chunks are announced as property changes on this window; without this mask the loop
    // below would wait forever.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    // Each atom costs a round trip, so all are fetched before the clock starts.
    const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
    const xcb_atom_t target = atom(c, argv[1]);
    const xcb_atom_t property = atom(c, "BENCH_XREAD");
    const xcb_atom_t incr = atom(c, "INCR");

    const Clock::time_point start = Clock::now();
    xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
    // xcb buffers requests, and waiting for an event does not send them.
    xcb_flush(c);
    auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(waitFor(c, XCB_SELECTION_NOTIFY));
    // A property of none means that the owner refused the target or that there is no owner.
    if (!notify || notify->property == XCB_ATOM_NONE) {
        std::fprintf(stderr, "refused\n");
        return 1;
    }
    std::free(notify);

    double first = -1;
    unsigned long long bytes = 0;
    // Counts and stores one reply without freeing it. The INCR announcement never passes through
    // here, so it counts neither as first data nor in the total.
    auto take = [&](xcb_get_property_reply_t *r) {
        const int length = xcb_get_property_value_length(r);
        if (length > 0 && first < 0)
            first = std::chrono::duration<double>(Clock::now() - start).count();
        if (out && length > 0)
            std::fwrite(xcb_get_property_value(r), 1, size_t(length), out);
        bytes += unsigned(length);
        return length;
    };

    // The length is in 4-byte units, so this asks for the whole value at once. The 1 deletes the
    // property after reading, which under INCR tells the owner to send the next chunk.
    xcb_get_property_reply_t *r = xcb_get_property_reply(
        c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr);
    if (!r)
        return 1;
    if (r->type == incr) {
        std::free(r);
        xcb_flush(c);
        for (;;) {
            xcb_generic_event_t *e = waitFor(c, XCB_PROPERTY_NOTIFY);
            if (!e)
                return 1;
            auto *p = reinterpret_cast<xcb_property_notify_event_t *>(e);
            // Our own deletes raise property events too; only a new value means that a chunk is
            // ready.
            const bool fresh = p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
            std::free(e);
            if (!fresh)
                continue;
            r = xcb_get_property_reply(
                c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr);
            if (!r)
                return 1;
            const int length = take(r);
            std::free(r);
            xcb_flush(c);
            // An empty chunk ends the transfer: 65536, 65536, 100 and 0 bytes add up to 131172.
            if (length == 0)
                break;
        }
    } else {
        take(r);
        std::free(r);
    }
    // Includes the time spent in fwrite when a FILE is given, but not closing it.
    const double whole = std::chrono::duration<double>(Clock::now() - start).count();
    if (out)
        std::fclose(out);
    std::printf("%.4f %.4f %llu\n", first, whole, bytes);
    xcb_disconnect(c);
    return 0;
}
