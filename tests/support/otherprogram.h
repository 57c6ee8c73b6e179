// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

// "Another program" for the suites that exchange pictures over a real X
// server's clipboard: it holds the clipboard with bytes of its own choosing,
// reads what the clipboard offers, and runs helper commands. Everything is
// bounded: a program that does not answer ends the wait, never the suite.
//
// Needs xclip and timeout on the PATH (missingTools() says which are not).

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <utility>

struct xcb_connection_t;

namespace OtherProgram {

// How a command ended: its exit code (-1 when it crashed or did not end in
// time, and was killed) and what it wrote to standard output.
struct Output
{
    int exitCode = -1;
    QByteArray out;

    bool ok() const { return exitCode == 0; }
    // Standard output as text, without the trailing newline.
    QString text() const { return QString::fromUtf8(out).trimmed(); }
};

// Runs a command to its end, at most timeoutMs, while this process goes on
// handling its events: when this process owns the clipboard, the command may
// be asking it.
Output run(const QString &program, const QStringList &args, int timeoutMs = 10000);

// What another program gets when it asks the clipboard for this type
// ("image/png", "TARGETS", "UTF8_STRING"...).
Output readClipboard(const QString &type, int timeoutMs = 10000);

// The types the clipboard offers, as another program sees them; empty when
// nobody owns it.
QStringList clipboardTypes();

// Leaves the clipboard with no owner, as another program would that takes
// it and exits; whoever owned it is told it lost it.
void clearClipboard();

// Another program reading the clipboard in pieces (INCR), on a connection
// of its own, that can stop taking pieces halfway and go on later, or
// vanish. Driven from the event loop, so that the owner may be this very
// process.
class PieceReader
{
public:
    // Asks for this type; takes `stopAfter` pieces, then waits for goOn().
    explicit PieceReader(const char *type, int stopAfter = -1);
    ~PieceReader();
    PieceReader(const PieceReader &) = delete;
    PieceReader &operator=(const PieceReader &) = delete;

    // Handles what has arrived; true once the whole data is in, or refused.
    bool poll();
    bool stalled() const { return m_waiting; }
    void goOn();
    // Goes away mid-transfer, as a program that ends would.
    void vanish();
    const QByteArray &data() const { return m_data; }
    bool incremental() const { return m_incremental; }

private:
    uint32_t atom(const char *name);
    void take(bool first);

    xcb_connection_t *m_c = nullptr;
    uint32_t m_window = 0;
    uint32_t m_property = 0;
    uint32_t m_incr = 0;
    QByteArray m_data;
    int m_stopAfter;
    int m_pieces = 0;
    bool m_incremental = false;
    bool m_waiting = false;
    bool m_done = false;
};

// The tools this fixture needs that are not installed, for a QSKIP message;
// empty when all are there.
QStringList missingTools();

// Another program holding the clipboard until it is destroyed (which kills
// it) or until someone else takes the clipboard (then it ends by itself).
class ClipboardOwner
{
public:
    // xclip offering one type with these bytes.
    static std::unique_ptr<ClipboardOwner> xclip(const QString &type, const QByteArray &data);

    // A Qt program offering several types, in this order of its preference.
    // It is the running test binary itself, so the suite's main() must start
    // with: if (OtherProgram::isServeCommand(argc, argv)) return OtherProgram::serve(argc, argv);
    static std::unique_ptr<ClipboardOwner> offering(const QList<std::pair<QString, QByteArray>> &offers);

    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner &) = delete;
    ClipboardOwner &operator=(const ClipboardOwner &) = delete;

    // Whether it came up: the X server names it the owner, its type is
    // offered, and this process's QClipboard has seen the change (so nothing
    // of the previous owner's offer is cached). False after a bounded wait.
    bool ready() const { return m_ready; }
    bool running() const;
    // Freezes it (SIGSTOP): it still owns the clipboard but answers nobody.
    void stop();
    // Ends it at once (SIGKILL) without giving up the clipboard politely.
    void kill();
    bool waitForExit(int timeoutMs);

private:
    ClipboardOwner() = default;
    void start(const QString &program, const QStringList &args, const QByteArray &input, const QString &readyType);

    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_ready = false;
};

// The other end of ClipboardOwner::offering(): the command line it starts
// the test binary with, and what the binary does then (takes the clipboard
// with the offers named on the command line and holds it until it is ended).
bool isServeCommand(int argc, char *argv[]);
int serve(int argc, char *argv[]);

} // namespace OtherProgram
