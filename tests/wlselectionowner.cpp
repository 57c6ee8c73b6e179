// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// A Wayland clipboard owner that misbehaves on purpose, for the paste tests.
// It takes the selection through the wlr data-control protocol, so it needs
// neither a window nor the keyboard focus. One thread, like the programs it
// stands for.
//
//   wlselectionowner [--junk N] [--junk-length L]
//                    [--offer TYPE DELAY_MS MODE FILE[,FILE...]]...
//
// MODE says how a request for TYPE is answered after DELAY_MS:
//   block    the owner serves requests one at a time, in the order they
//            came, and this one holds up those behind it for DELAY_MS
//            (GTK and Qt 5 encode on their main loop this way)
//   later    the owner answers other requests meanwhile
//   never    the pipe is kept open and nothing is ever written
//   trickle  one byte every DELAY_MS, beginning at once
//   once     after DELAY_MS, holding up everything else, one write() of the
//            whole file on the pipe as handed over, then closed (Qt 5)
//   bridge   in pieces of 64 KiB, one each DELAY_MS, each written the
//            moment it is due, as sway's bridge from Xwayland passes on an
//            X11 owner's transfer: a piece the pipe has no room for at all
//            ends the transfer as if it were whole
//   flood    bytes without end, as fast as the pipe takes them, beginning
//            after DELAY_MS
// The n-th request for a type gets the n-th file (the last one again after
// that), so that a transfer can end early the first time and not the next.
// --junk adds N types more ("application/x-junk-N", padded with 'x' to L
// characters when L is given) whose requests are refused at once. Prints
// "ready" once the compositor has made the offer the selection, and
// "asked TYPE" for each request, and for a bridge transfer "sent TYPE"
// once it is whole or "cut TYPE" where it ended early; ends when another
// program takes the selection.
//
// The protocol is small and its XML is not packaged, so its tables are
// written out here by hand.
//
// Its connection goes through the program's own relay: as the selection
// changes, the compositor writes every data-control device, the owner's own
// included, the whole list of types in one burst, faster than libwayland
// reads and dispatches it, and drops a client whose socket fills.

#include "wayland/connectionrelay.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" {
extern const wl_interface zwlr_data_control_manager_v1_interface;
extern const wl_interface zwlr_data_control_device_v1_interface;
extern const wl_interface zwlr_data_control_source_v1_interface;
extern const wl_interface zwlr_data_control_offer_v1_interface;
}

namespace {

const wl_interface *sourceTypes[] = {&zwlr_data_control_source_v1_interface};
const wl_interface *deviceSeatTypes[] = {&zwlr_data_control_device_v1_interface, &wl_seat_interface};
const wl_interface *offerTypes[] = {&zwlr_data_control_offer_v1_interface};
const wl_interface *noTypes[] = {nullptr, nullptr};

const wl_message managerRequests[] = {
    {"create_data_source", "n", sourceTypes},
    {"get_data_device", "no", deviceSeatTypes},
    {"destroy", "", noTypes},
};
const wl_message deviceRequests[] = {
    {"set_selection", "?o", sourceTypes},
    {"destroy", "", noTypes},
};
const wl_message deviceEvents[] = {
    {"data_offer", "n", offerTypes},
    {"selection", "?o", offerTypes},
    {"finished", "", noTypes},
};
const wl_message sourceRequests[] = {
    {"offer", "s", noTypes},
    {"destroy", "", noTypes},
};
const wl_message sourceEvents[] = {
    {"send", "sh", noTypes},
    {"cancelled", "", noTypes},
};
const wl_message offerRequests[] = {
    {"receive", "sh", noTypes},
    {"destroy", "", noTypes},
};
const wl_message offerEvents[] = {
    {"offer", "s", noTypes},
};

} // namespace

extern "C" {
const wl_interface zwlr_data_control_manager_v1_interface = {
    "zwlr_data_control_manager_v1", 1, 3, managerRequests, 0, nullptr};
const wl_interface zwlr_data_control_device_v1_interface = {
    "zwlr_data_control_device_v1", 1, 2, deviceRequests, 3, deviceEvents};
const wl_interface zwlr_data_control_source_v1_interface = {
    "zwlr_data_control_source_v1", 1, 2, sourceRequests, 2, sourceEvents};
const wl_interface zwlr_data_control_offer_v1_interface = {
    "zwlr_data_control_offer_v1", 1, 2, offerRequests, 1, offerEvents};
}

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { Block, Later, Never, Trickle, Once, Bridge, Flood };

struct Offer
{
    std::string type;
    int delayMs = 0;
    Mode mode = Mode::Later;
    std::vector<std::string> payloads;
    size_t served = 0;
};

struct Request
{
    const Offer *offer = nullptr;
    const std::string *bytes = nullptr;
    int fd = -1;
    Clock::time_point due;  // when the next write may happen
    bool started = false;   // for block: its turn has come
    size_t written = 0;
    size_t pieceEnd = 0; // for bridge: the end of the piece being written
};

std::vector<Offer> offers;
std::vector<std::string> junk;
std::deque<Request> requests;
wl_seat *seat = nullptr;
wl_proxy *manager = nullptr;
wl_proxy *source = nullptr;
bool ready = false;
bool cancelled = false;

void registryGlobal(void *, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    if (!std::strcmp(interface, "wl_seat") && !seat)
        seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) && !manager)
        manager = static_cast<wl_proxy *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
}
void registryRemove(void *, wl_registry *, uint32_t) {}
const wl_registry_listener registryListener = {registryGlobal, registryRemove};

void sourceSend(void *, wl_proxy *, const char *type, int32_t fd)
{
    std::printf("asked %s\n", type);
    std::fflush(stdout);
    for (Offer &offer : offers) {
        if (offer.type != type)
            continue;
        const std::string &bytes = offer.payloads[std::min(offer.served++, offer.payloads.size() - 1)];
        if (offer.mode == Mode::Once) {
            // As Qt 5 does: encoded on the main loop, then one write() on
            // the pipe as it was handed over, whatever it took of it.
            ::usleep(useconds_t(offer.delayMs) * 1000);
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            (void)n;
            ::close(fd);
            return;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        Request request;
        request.offer = &offer;
        request.bytes = &bytes;
        request.fd = fd;
        request.due = Clock::now() + std::chrono::milliseconds(offer.mode == Mode::Trickle ? 0 : offer.delayMs);
        requests.push_back(request);
        return;
    }
    ::close(fd);
}
void sourceCancelled(void *, wl_proxy *)
{
    cancelled = true;
}
struct SourceListener
{
    void (*send)(void *, wl_proxy *, const char *, int32_t);
    void (*cancelled)(void *, wl_proxy *);
} const sourceListener = {sourceSend, sourceCancelled};

// The device hears of every selection, its own included; the offers it is
// handed are let go once they are the selection.
void deviceDataOffer(void *, wl_proxy *, wl_proxy *) {}
void deviceSelection(void *, wl_proxy *, wl_proxy *offer)
{
    if (!offer)
        return;
    wl_proxy_marshal_flags(offer, 1, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    if (!ready) {
        ready = true;
        std::printf("ready\n");
        std::fflush(stdout);
    }
}
void deviceFinished(void *, wl_proxy *) {}
struct DeviceListener
{
    void (*dataOffer)(void *, wl_proxy *, wl_proxy *);
    void (*selection)(void *, wl_proxy *, wl_proxy *);
    void (*finished)(void *, wl_proxy *);
} const deviceListener = {deviceDataOffer, deviceSelection, deviceFinished};

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> readFiles(const std::string &list)
{
    std::vector<std::string> payloads;
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        payloads.push_back(readFile(list.substr(start, comma - start)));
        if (comma == std::string::npos)
            return payloads;
        start = comma + 1;
    }
}

void finish(std::deque<Request>::iterator it)
{
    ::close(it->fd);
    requests.erase(it);
}

// Writes whatever is due; returns the time of the next thing due.
Clock::time_point serve()
{
    Clock::time_point next = Clock::time_point::max();
    bool blocked = false; // a block request ahead holds up the ones behind
    for (auto it = requests.begin(); it != requests.end();) {
        const Offer &offer = *it->offer;
        const auto now = Clock::now();
        if (offer.mode == Mode::Block) {
            if (blocked) {
                ++it;
                continue;
            }
            blocked = true;
            if (!it->started) {
                it->started = true;
                it->due = now + std::chrono::milliseconds(offer.delayMs);
            }
        } else if (blocked) {
            ++it;
            continue;
        }
        if (offer.mode == Mode::Never || it->due > now) {
            if (offer.mode != Mode::Never)
                next = std::min(next, it->due);
            ++it;
            continue;
        }
        const std::string &bytes = *it->bytes;
        if (offer.mode == Mode::Flood) {
            static const std::string endless(256 * 1024, 'x');
            ssize_t n = 0;
            for (int i = 0; i < 64 && (n = ::write(it->fd, endless.data(), endless.size())) > 0; ++i) {
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                finish(it);
                return Clock::now();
            }
            it->due = now;
            next = now;
            ++it;
            continue;
        }
        if (offer.mode == Mode::Bridge) {
            // A piece the pipe took part of is written on once it has room,
            // as the bridge does; one it took nothing of ends the transfer.
            const bool fresh = it->written == it->pieceEnd;
            if (fresh)
                it->pieceEnd = std::min(bytes.size(), it->written + 64 * 1024);
            const ssize_t n = it->pieceEnd > it->written
                                  ? ::write(it->fd, bytes.data() + it->written, it->pieceEnd - it->written)
                                  : 0;
            if (n > 0)
                it->written += size_t(n);
            const bool cut = n < 0 && !(errno == EAGAIN && !fresh) && errno != EINTR;
            if (cut || it->written >= bytes.size()) {
                std::printf("%s %s\n", cut ? "cut" : "sent", offer.type.c_str());
                std::fflush(stdout);
                finish(it);
                return Clock::now();
            }
            it->due = now + std::chrono::milliseconds(it->written == it->pieceEnd ? offer.delayMs : 1);
            next = std::min(next, it->due);
            ++it;
            continue;
        }
        const size_t chunk = offer.mode == Mode::Trickle ? 1 : bytes.size() - it->written;
        const ssize_t n = chunk ? ::write(it->fd, bytes.data() + it->written, chunk) : 0;
        if (n > 0)
            it->written += size_t(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || it->written >= bytes.size()) {
            finish(it);
            return Clock::now(); // the order changed: look again
        }
        if (offer.mode == Mode::Trickle && n > 0)
            it->due = now + std::chrono::milliseconds(offer.delayMs);
        else
            it->due = now + std::chrono::milliseconds(5); // the pipe is full
        next = std::min(next, it->due);
        ++it;
    }
    return next;
}

// The compositor reads a long list of types at its own pace.
void flushAll(wl_display *display)
{
    while (wl_display_flush(display) < 0 && errno == EAGAIN) {
        pollfd fd{wl_display_get_fd(display), POLLOUT, 0};
        ::poll(&fd, 1, 1000);
    }
}

int usage()
{
    std::fprintf(stderr, "usage: wlselectionowner [--junk N] [--junk-length L] "
                         "[--offer TYPE DELAY_MS block|later|never|trickle|once|bridge|flood FILE[,FILE...]]...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    int junkCount = 0;
    size_t junkLength = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--junk" && i + 1 < argc) {
            junkCount = std::atoi(argv[++i]);
        } else if (arg == "--junk-length" && i + 1 < argc) {
            junkLength = size_t(std::atol(argv[++i]));
        } else if (arg == "--offer" && i + 4 < argc) {
            Offer offer;
            offer.type = argv[i + 1];
            offer.delayMs = std::atoi(argv[i + 2]);
            const std::string mode = argv[i + 3];
            if (mode == "block")
                offer.mode = Mode::Block;
            else if (mode == "later")
                offer.mode = Mode::Later;
            else if (mode == "never")
                offer.mode = Mode::Never;
            else if (mode == "trickle")
                offer.mode = Mode::Trickle;
            else if (mode == "once")
                offer.mode = Mode::Once;
            else if (mode == "bridge")
                offer.mode = Mode::Bridge;
            else if (mode == "flood")
                offer.mode = Mode::Flood;
            else
                return usage();
            offer.payloads = readFiles(argv[i + 4]);
            offers.push_back(std::move(offer));
            i += 4;
        } else {
            return usage();
        }
    }
    for (int n = 0; n < junkCount; ++n) {
        std::string name = "application/x-junk-" + std::to_string(n);
        if (name.size() < junkLength)
            name.append(junkLength - name.size(), 'x');
        junk.push_back(std::move(name));
    }

    const std::unique_ptr<Wayland::ConnectionRelay> relay = Wayland::ConnectionRelay::start();
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wlselectionowner: no Wayland display\n");
        return 1;
    }
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (!seat || !manager) {
        std::fprintf(stderr, "wlselectionowner: the compositor has no data-control manager\n");
        return 1;
    }
    source = wl_proxy_marshal_flags(manager, 0, &zwlr_data_control_source_v1_interface, 1, 0, nullptr);
    wl_proxy_add_listener(source, reinterpret_cast<void (**)(void)>(const_cast<SourceListener *>(&sourceListener)),
                          nullptr);
    for (const Offer &offer : offers)
        wl_proxy_marshal_flags(source, 0, nullptr, 1, 0, offer.type.c_str());
    // libwayland holds 4096 bytes of requests and gives up on a full
    // socket: the list goes out a few kilobytes at a time, each write
    // waiting for room.
    size_t queued = 0;
    for (const std::string &type : junk) {
        const size_t size = 12 + ((type.size() + 1 + 3) & ~size_t(3));
        if (queued + size > 3072) {
            flushAll(display);
            queued = 0;
        }
        wl_proxy_marshal_flags(source, 0, nullptr, 1, 0, type.c_str());
        queued += size;
    }
    wl_proxy *device = wl_proxy_marshal_flags(manager, 1, &zwlr_data_control_device_v1_interface, 1, 0, nullptr, seat);
    wl_proxy_add_listener(device, reinterpret_cast<void (**)(void)>(const_cast<DeviceListener *>(&deviceListener)),
                          nullptr);
    wl_proxy_marshal_flags(device, 0, nullptr, 1, 0, source);
    flushAll(display);

    while (!cancelled) {
        const Clock::time_point next = serve();
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            break;
        }
        int timeout = -1;
        if (next != Clock::time_point::max())
            timeout = int(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1));
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        if (::poll(&fd, 1, timeout) > 0) {
            if (wl_display_read_events(display) < 0)
                break;
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0)
            break;
    }
    for (const Request &request : requests)
        ::close(request.fd);
    wl_display_disconnect(display);
    return 0;
}
