// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "toolkit/terminationwatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Turns SIGTERM into a callback run from the event loop. The constructor makes the socket pair,
// ties its reading end to a notifier and installs the handler last, so the handler never runs
// without a descriptor to write to.
int sigtermPipe[2] = {-1, -1};

void onSigterm(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(sigtermPipe[1], &byte, 1);
}

} // namespace

TerminationWatcher::TerminationWatcher(std::function<void()> onTerminate, QObject *parent) : QObject(parent)
{
    // A descriptor already set means an earlier watcher holds SIGTERM; the new one then stays
    // idle.
    if (sigtermPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, sigtermPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(sigtermPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [onTerminate = std::move(onTerminate)] {
        char byte;
        [[maybe_unused]] ssize_t ignored = ::read(sigtermPipe[0], &byte, 1);
        onTerminate();
    });
    struct sigaction action = {};
    action.sa_handler = onSigterm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}
