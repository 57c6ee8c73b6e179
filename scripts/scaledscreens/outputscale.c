/* SPDX-FileCopyrightText: 2026 Kolvatra developers
 * SPDX-License-Identifier: MIT
 *
 * Sets the scale of KWin's first output while programs run, as its display
 * settings would:
 *
 *   outputscale SCALE
 *
 * Exits 0 once KWin says the new configuration is applied. Built by
 * scaledscreens.sh against the protocols' descriptions from
 * plasma-wayland-protocols. */
#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

static struct kde_output_device_v2 *device;
static struct kde_output_management_v2 *management;
/* Negative while no answer has come; applied() makes it 0 and failed() 1, which ends the wait in
   main(). */
static int result = -1;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    (void)data;
    /* Only the first output announced is kept. Binding above the announced version is a protocol
       error, so an output announced at 1 is bound at 1, and one at 5 at 2. */
    if (!device && strcmp(interface, kde_output_device_v2_interface.name) == 0)
        device = wl_registry_bind(registry, name, &kde_output_device_v2_interface, version < 2 ? version : 2);
    else if (strcmp(interface, kde_output_management_v2_interface.name) == 0)
        management = wl_registry_bind(registry, name, &kde_output_management_v2_interface, 1);
}

/* Does nothing, but must exist: libwayland aborts when an event arrives whose listener entry is
   null. */
static void globalRemove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static void applied(void *data, struct kde_output_configuration_v2 *configuration)
{
    (void)data;
    (void)configuration;
    result = 0;
}

static void failed(void *data, struct kde_output_configuration_v2 *configuration)
{
    (void)data;
    (void)configuration;
    result = 1;
}

static const struct wl_registry_listener registryListener = {global, globalRemove};
static const struct kde_output_configuration_v2_listener configurationListener = {applied, failed};

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s SCALE\n", argv[0]);
        return 2;
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "outputscale: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, NULL);
    /* Globals arrive as events, so global() runs inside this round trip; before it, both pointers
       are still null. */
    wl_display_roundtrip(display);
    if (!device || !management) {
        fprintf(stderr, "outputscale: the compositor offers no KDE output management\n");
        return 1;
    }
    struct kde_output_configuration_v2 *configuration = kde_output_management_v2_create_configuration(management);
    kde_output_configuration_v2_add_listener(configuration, &configurationListener, NULL);
    /* The scale travels in 256ths: 1.25 is sent exactly, as 320, while 1.1 becomes 282, or
       1.1015625. Text that is no number gives 0. */
    kde_output_configuration_v2_scale(configuration, device, wl_fixed_from_double(atof(argv[1])));
    kde_output_configuration_v2_apply(configuration);
    /* Each dispatch sends the queued requests, then blocks until events come and runs their
       callbacks, so the body stays empty. A lost connection returns -1 and leaves the result
       negative, which also exits with 1. */
    while (result < 0 && wl_display_dispatch(display) >= 0) {
    }
    if (result != 0)
        fprintf(stderr, "outputscale: the compositor refused scale %s\n", argv[1]);
    wl_display_disconnect(display);
    return result == 0 ? 0 : 1;
}
