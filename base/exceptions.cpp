// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "base/exceptions.h"

#include <new>

bool isSilent(std::exception_ptr error)
{
    try {
        // Rethrowing is how the type behind an exception_ptr is found; the pointer must hold an
        // exception.
        std::rethrow_exception(error);
    } catch (const EAbort &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString messageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.Message();
    } catch (const std::bad_alloc &) {
        // bad_alloc is itself a std::exception, so this handler has to stand before the general
        // one to be reached.
        return QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
