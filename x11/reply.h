// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

// What the X11 files share: xcb hands out replies and events allocated with
// malloc, to be released with free.
namespace X11 {

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// An event's type without the bit that marks one sent by another client.
inline int eventType(const xcb_generic_event_t *event)
{
    return event->response_type & ~0x80;
}

} // namespace X11
