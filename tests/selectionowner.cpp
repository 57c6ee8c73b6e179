// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// An X11 clipboard owner that misbehaves on purpose, for the paste tests:
// slow, silent, or with absurd lists of formats. Plain xcb, one thread, like
// the programs it stands for.
//
//   selectionowner [--silent] [--junk N] [--name-length L] [--images N DELAY_MS]
//                  [--one-transfer-per-window] [--window TITLE]
//                  [--offer TYPE DELAY_MS MODE FILE[,FILE...]]...
//
// MODE says how a request for TYPE is answered after DELAY_MS:
//   block    the owner sleeps, answering nothing else meanwhile (GTK, Qt 5
//            and GIMP encode this way)
//   later    the owner answers other requests meanwhile
//   never    no answer at all
//   trickle  in pieces (INCR) of one byte, each DELAY_MS after the reader
//            took the one before
//   stall    in pieces, of which only the first ever comes
//   pieces   in pieces of 64 KiB, each DELAY_MS after the reader took the
//            one before (as fast as it takes them with 0)
//   blockpieces  the owner sleeps as with block, then sends in pieces of
//            64 KiB, answering other requests between them (Qt 5)
//   flood    in pieces of 256 KiB as fast as the reader takes them, without
//            end, under an announced size of 0xFFFFFFFF bytes
// The n-th request for a type gets the n-th file (the last one again after
// that). --silent answers nothing, not even TARGETS. --junk lists N atoms
// more that are no formats at all, their names L characters long with
// --name-length; --images N formats "image/x-test-N",
// each answered, blocking, after DELAY_MS with bytes that are no picture.
// --window shows a window of that title and takes the clipboard only once
// the window has the keyboard focus: Xwayland's bridge to the Wayland
// clipboard takes up only what is copied while an X11 window has it.
// Prints "ready" once it owns the clipboard, "asked TYPE" for each request
// of an offered type and "gone TYPE" when the reader's window goes away
// before a transfer in pieces has ended; ends when it loses the clipboard.

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { Block, Later, Never, Trickle, Stall, Flood, Pieces, BlockPieces };

struct Offer
{
    std::string type;
    xcb_atom_t atom = XCB_ATOM_NONE;
    int delayMs = 0;
    Mode mode = Mode::Block;
    std::vector<std::string> payloads;
    size_t served = 0;
};

struct Answer
{
    Clock::time_point due;
    xcb_selection_request_event_t request;
    std::string data;
};

// A transfer in pieces under way.
struct Incremental
{
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    xcb_atom_t type = XCB_ATOM_NONE;
    const std::string *name = nullptr; // of the type
    Mode mode = Mode::Trickle;
    int intervalMs = 0;
    const std::string *data = nullptr;
    size_t sent = 0;
    bool taken = false; // the reader deleted the last piece
    Clock::time_point due;
};

xcb_connection_t *c;
xcb_atom_t incrAtom;

xcb_atom_t intern(const std::string &name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Interned in one go: a round trip each would take minutes for 65,000.
std::vector<xcb_atom_t> internAll(const std::vector<std::string> &names)
{
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const std::string &name : names)
        cookies.push_back(xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()));
    std::vector<xcb_atom_t> atoms;
    for (auto cookie : cookies) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
        atoms.push_back(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
        std::free(reply);
    }
    return atoms;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "selectionowner: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> split(const std::string &list)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        parts.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

void answer(const xcb_selection_request_event_t &request, const std::string *data, xcb_atom_t type,
            int format = 8)
{
    xcb_selection_notify_event_t notify;
    std::memset(&notify, 0, sizeof notify);
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = XCB_ATOM_NONE;
    if (data) {
        notify.property = request.property != XCB_ATOM_NONE ? request.property : request.target;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, notify.property, type, uint8_t(format),
                            uint32_t(data->size() / (format / 8)), data->data());
    }
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
    xcb_flush(c);
}

} // namespace

int main(int argc, char *argv[])
{
    bool silent = false;
    bool onePerWindow = false;
    std::string title;
    int junk = 0;
    int nameLength = 0;
    int images = 0;
    int imageDelayMs = 0;
    std::vector<Offer> offers;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--one-transfer-per-window") {
            onePerWindow = true;
        } else if (arg == "--window" && i + 1 < argc) {
            title = argv[++i];
        } else if (arg == "--silent") {
            silent = true;
        } else if (arg == "--junk" && i + 1 < argc) {
            junk = std::atoi(argv[++i]);
        } else if (arg == "--name-length" && i + 1 < argc) {
            nameLength = std::atoi(argv[++i]);
        } else if (arg == "--images" && i + 2 < argc) {
            images = std::atoi(argv[++i]);
            imageDelayMs = std::atoi(argv[++i]);
        } else if (arg == "--offer" && i + 4 < argc) {
            Offer offer;
            offer.type = argv[++i];
            offer.delayMs = std::atoi(argv[++i]);
            const std::string mode = argv[++i];
            offer.mode = mode == "later"     ? Mode::Later
                         : mode == "never"   ? Mode::Never
                         : mode == "trickle" ? Mode::Trickle
                         : mode == "stall"   ? Mode::Stall
                         : mode == "flood"   ? Mode::Flood
                         : mode == "pieces"  ? Mode::Pieces
                         : mode == "blockpieces" ? Mode::BlockPieces
                                             : Mode::Block;
            for (const std::string &path : split(argv[++i]))
                offer.payloads.push_back(readFile(path));
            offers.push_back(offer);
        } else {
            std::fprintf(stderr, "selectionowner: bad argument %s\n", arg.c_str());
            return 2;
        }
    }

    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);

    if (!title.empty()) {
        const xcb_window_t shown = xcb_generate_id(c);
        // Painted, so that Xwayland hands the compositor something to show.
        const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_FOCUS_CHANGE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, shown, screen->root, 0, 0, 120, 80, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(title.size()), title.data());
        xcb_map_window(c, shown);
        xcb_flush(c);
        bool focused = false;
        while (!focused) {
            xcb_generic_event_t *event = xcb_wait_for_event(c);
            if (!event)
                return 1;
            focused = (event->response_type & ~0x80) == XCB_FOCUS_IN &&
                      reinterpret_cast<xcb_focus_in_event_t *>(event)->event == shown;
            std::free(event);
        }
    }

    const xcb_atom_t clipboard = intern("CLIPBOARD");
    const xcb_atom_t targets = intern("TARGETS");
    incrAtom = intern("INCR");
    std::vector<xcb_atom_t> listed{targets};
    for (Offer &offer : offers) {
        offer.atom = intern(offer.type);
        listed.push_back(offer.atom);
    }
    std::vector<std::string> names;
    for (int i = 0; i < images; ++i)
        names.push_back("image/x-test-" + std::to_string(i));
    const std::vector<xcb_atom_t> imageAtoms = internAll(names);
    names.clear();
    for (int i = 0; i < junk; ++i) {
        std::string name = "x-junk-" + std::to_string(i) + "-";
        name.resize(std::max(name.size(), size_t(nameLength)), 'n');
        names.push_back(name);
    }
    const std::vector<xcb_atom_t> junkAtoms = internAll(names);
    listed.insert(listed.end(), imageAtoms.begin(), imageAtoms.end());
    listed.insert(listed.end(), junkAtoms.begin(), junkAtoms.end());

    // A real timestamp, from a property change of our own.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        if ((event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY)
            time = reinterpret_cast<xcb_property_notify_event_t *>(event)->time;
        std::free(event);
        if (time != XCB_CURRENT_TIME)
            break;
    }
    xcb_set_selection_owner(c, window, clipboard, time);
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    if (!owner || owner->owner != window)
        return 3;
    std::free(owner);
    std::printf("ready\n");
    std::fflush(stdout);

    const std::string noPicture = "these bytes are no picture at all";
    std::vector<Answer> later;
    std::vector<Incremental> pieces;
    bool lost = false;
    while (!lost || !later.empty()) {
        int waitMs = -1;
        const auto now = Clock::now();
        for (auto it = pieces.begin(); it != pieces.end();) {
            if (!it->taken || (it->mode == Mode::Stall && it->sent > 0)) {
                ++it;
                continue;
            }
            if (it->due > now) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now).count();
                waitMs = waitMs < 0 ? int(left) : std::min(waitMs, int(left));
                ++it;
                continue;
            }
            std::string piece;
            if (it->mode == Mode::Flood) {
                piece.assign(256 * 1024, char(it->sent++));
            } else if (it->sent < it->data->size()) {
                piece = it->data->substr(it->sent, it->mode == Mode::Pieces || it->mode == Mode::BlockPieces ? 64 * 1024 : 1);
                it->sent += piece.size();
            }
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                                uint32_t(piece.size()), piece.data());
            xcb_flush(c);
            it->taken = false;
            if (piece.empty())
                it = pieces.erase(it);
            else
                ++it;
        }
        for (auto it = later.begin(); it != later.end();) {
            if (it->due <= now) {
                answer(it->request, &it->data, it->request.target);
                it = later.erase(it);
            } else {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now).count();
                waitMs = waitMs < 0 ? int(left) : std::min(waitMs, int(left));
                ++it;
            }
        }
        xcb_generic_event_t *event = xcb_poll_for_event(c);
        if (!event) {
            if (xcb_connection_has_error(c))
                return 0;
            if (lost && later.empty())
                break;
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, waitMs);
            continue;
        }
        const int type = event->response_type & ~0x80;
        if (type == XCB_SELECTION_CLEAR) {
            lost = true;
        } else if (type == XCB_DESTROY_NOTIFY) {
            // The reader gave a transfer up with its window.
            const xcb_window_t gone = reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window;
            for (auto it = pieces.begin(); it != pieces.end();) {
                if (it->requestor != gone) {
                    ++it;
                    continue;
                }
                std::printf("gone %s\n", it->name->c_str());
                std::fflush(stdout);
                it = pieces.erase(it);
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
            for (Incremental &transfer : pieces)
                if (notify->state == XCB_PROPERTY_DELETE && notify->window == transfer.requestor &&
                    notify->atom == transfer.property) {
                    transfer.taken = true;
                    transfer.due = Clock::now() + std::chrono::milliseconds(transfer.intervalMs);
                }
        } else if (type == XCB_SELECTION_REQUEST && !silent) {
            const auto request = *reinterpret_cast<xcb_selection_request_event_t *>(event);
            if (request.target == targets) {
                const std::string list(reinterpret_cast<const char *>(listed.data()), listed.size() * 4);
                answer(request, &list, XCB_ATOM_ATOM, 32);
            } else if (std::find(imageAtoms.begin(), imageAtoms.end(), request.target) != imageAtoms.end()) {
                ::usleep(useconds_t(imageDelayMs) * 1000);
                answer(request, &noPicture, request.target);
            } else {
                auto offer = std::find_if(offers.begin(), offers.end(),
                                          [&](const Offer &o) { return o.atom == request.target; });
                if (offer == offers.end()) {
                    answer(request, nullptr, XCB_ATOM_NONE);
                } else {
                    std::printf("asked %s\n", offer->type.c_str());
                    std::fflush(stdout);
                    const std::string &data = offer->payloads[std::min(offer->served++, offer->payloads.size() - 1)];
                    if (offer->mode == Mode::Trickle || offer->mode == Mode::Stall || offer->mode == Mode::Flood ||
                        offer->mode == Mode::Pieces || offer->mode == Mode::BlockPieces) {
                        // Encoded on the main loop first, as GTK and Qt 5 do.
                        if (offer->mode == Mode::BlockPieces)
                            ::usleep(useconds_t(offer->delayMs) * 1000);
                        Incremental transfer;
                        transfer.requestor = request.requestor;
                        transfer.property = request.property;
                        transfer.type = request.target;
                        transfer.mode = offer->mode;
                        transfer.intervalMs =
                            offer->mode == Mode::Flood || offer->mode == Mode::BlockPieces ? 0 : offer->delayMs;
                        transfer.data = &data;
                        transfer.name = &offer->type;
                        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                        xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &mask);
                        const uint32_t announced = offer->mode == Mode::Flood ? 0xFFFFFFFFu : uint32_t(data.size());
                        const std::string incr(reinterpret_cast<const char *>(&announced), 4);
                        answer(request, &incr, incrAtom, 32);
                        // Qt 5 keeps one transfer per requesting window: a
                        // new one to the same window ends the one before.
                        if (onePerWindow)
                            pieces.erase(std::remove_if(pieces.begin(), pieces.end(),
                                                        [&](const Incremental &t) {
                                                            return t.requestor == transfer.requestor;
                                                        }),
                                         pieces.end());
                        pieces.push_back(transfer);
                    } else if (offer->mode == Mode::Block) {
                        ::usleep(useconds_t(offer->delayMs) * 1000);
                        answer(request, &data, request.target);
                    } else if (offer->mode == Mode::Later) {
                        later.push_back({Clock::now() + std::chrono::milliseconds(offer->delayMs), request, data});
                    }
                }
            }
        }
        std::free(event);
    }
    xcb_disconnect(c);
    return 0;
}
