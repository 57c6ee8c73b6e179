// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

#include <exception>

// The program's failures are exceptions carrying the text the user is shown;
// the application's error display is the only place that catches them.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &Message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

class EClipboardException : public Exception
{
public:
    using Exception::Exception;
};

class EInvalidGraphic : public Exception
{
public:
    using Exception::Exception;
};

class EOutOfMemory : public Exception
{
public:
    EOutOfMemory() : Exception(QStringLiteral("Out of memory")) {}
};

// Ends a command that the user gave up on (Escape during a paste's wait) or
// that the end of the program cut short: it leaves the handler like any
// failure, so nothing after it runs, but the error display shows nothing.
class EAbort : public Exception
{
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

// Whether this is an EAbort, which is never shown.
bool isSilent(std::exception_ptr error);

// The text a failure is reported with, whatever was thrown.
QString messageOf(std::exception_ptr error);
