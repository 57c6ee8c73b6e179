// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

#include <functional>

class QObject;

// Clipboard data whose formats may still be in the making on other threads.
// The owners that serve other programs from the event loop ask a format of
// such data only once it is ready, so that the loop never waits for an
// encoding; data that is not of this kind is taken as ready in every format.
class PendingFormats
{
public:
    virtual ~PendingFormats() = default;

    // Whether data(format) answers without waiting.
    virtual bool isReady(const QString &format) const = 0;

    // Calls `ready` from the event loop once data(format) answers without
    // waiting: with the bytes, or empty when they could not be made. Also
    // when it already does. Never called once `context` or this object is
    // gone.
    virtual void whenReady(const QString &format, QObject *context, std::function<void()> ready) = 0;
};
