// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QObject>

#include <functional>

// A desktop session that ends sends SIGTERM. The signal handler only writes
// a byte to a socket pair; the loop reads it and calls back on its own
// thread, where ending the loop is safe. One watcher per process.
class TerminationWatcher : public QObject
{
public:
    TerminationWatcher(std::function<void()> onTerminate, QObject *parent);
};
