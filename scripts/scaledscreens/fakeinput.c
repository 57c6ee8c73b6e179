/* SPDX-FileCopyrightText: 2026 Kolvatra developers
 * SPDX-License-Identifier: MIT
 *
 * Keys and clicks for KWin, which offers no virtual keyboard but its own
 * fake input (bindable by any client when KWin runs with
 * KWIN_WAYLAND_NO_PERMISSION_CHECKS=1):
 *
 *   fakeinput key CODE...      press and release each evdev key code in turn
 *   fakeinput click X Y        move the pointer to X, Y (layout pixels) and
 *                              click the left button
 *
 * Built by scaledscreens.sh against the protocol's description from
 * plasma-wayland-protocols. */
#include "fake-input-client-protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

static struct org_kde_kwin_fake_input *fake;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void globalRemove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener listener = {global, globalRemove};

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s key CODE... | click X Y\n", argv[0]);
        return 2;
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "fakeinput: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, NULL);
    wl_display_roundtrip(display);
    if (!fake) {
        fprintf(stderr, "fakeinput: the compositor offers no fake input of version 4\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake, "kolvatra scaledscreens", "drives the program under test");
    if (strcmp(argv[1], "key") == 0) {
        for (int i = 2; i < argc; ++i) {
            const uint32_t code = (uint32_t)strtoul(argv[i], NULL, 10);
            org_kde_kwin_fake_input_keyboard_key(fake, code, WL_KEYBOARD_KEY_STATE_PRESSED);
            wl_display_roundtrip(display);
            org_kde_kwin_fake_input_keyboard_key(fake, code, WL_KEYBOARD_KEY_STATE_RELEASED);
            wl_display_roundtrip(display);
        }
    } else if (strcmp(argv[1], "click") == 0 && argc == 4) {
        org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_double(atof(argv[2])),
                                                        wl_fixed_from_double(atof(argv[3])));
        wl_display_roundtrip(display);
        org_kde_kwin_fake_input_button(fake, 0x110 /* BTN_LEFT */, WL_POINTER_BUTTON_STATE_PRESSED);
        wl_display_roundtrip(display);
        org_kde_kwin_fake_input_button(fake, 0x110, WL_POINTER_BUTTON_STATE_RELEASED);
        wl_display_roundtrip(display);
    } else {
        fprintf(stderr, "usage: %s key CODE... | click X Y\n", argv[0]);
        return 2;
    }
    wl_display_disconnect(display);
    return 0;
}
