// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QHash>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QMimeData;
class QSocketNotifier;
class QTimer;
struct xcb_connection_t;
struct xcb_selection_request_event_t;

namespace X11 {

class Connection;

// The CLIPBOARD selection on X11, owned and served by the program itself on
// an X connection of its own. Qt 6.4's X11 plugin takes 0.2 s to hand over
// the first piece of bytes already made and moves big data at a fifth of
// what the server allows. Here each request is answered from the event
// loop: small data at once, larger data in pieces (INCR), each written when
// the reader has taken the one before, so a reader that takes its time
// never holds up the window. A format still being made (PendingFormats) is
// answered once it is ready, the loop going on meanwhile.
class SelectionOwner : public QObject
{
public:
    // The program's one instance on Qt's X11 plugin, made on first use;
    // null on other platforms or when no X server can be reached. It ends
    // with the application object.
    static SelectionOwner *instance();

    ~SelectionOwner() override;

    // Takes the clipboard for this offer, stamped with the server's time.
    // False when the server did not make us the owner; what the clipboard
    // held then stays as it was.
    bool setSelection(std::unique_ptr<QMimeData> offer);

    // The offer while the server still has us as the owner; null once
    // another program has taken the clipboard.
    const QMimeData *selection();

    // Requests being answered in pieces right now.
    int transfersInProgress() const { return int(m_transfers.size()); }

    // Runs between taking the server's time and claiming the clipboard with
    // it. Another program that takes the clipboard there makes the server
    // refuse our claim, a race no test could bring about otherwise.
    void setBeforeClaim(std::function<void()> hook) { m_beforeClaim = std::move(hook); }

private:
    struct Transfer;
    struct Waiting;

    explicit SelectionOwner(std::unique_ptr<Connection> connection);

    bool takeTimestamp();
    void drain();
    void handle(const void *event); // an xcb_generic_event_t
    void request(const xcb_selection_request_event_t *event);
    bool answer(const xcb_selection_request_event_t *event, uint32_t property);
    bool answerData(const xcb_selection_request_event_t *event, const QMimeData &offer, const QString &format,
                    uint32_t property);
    bool deferred(const xcb_selection_request_event_t *event, uint32_t property);
    void serveWaiting();
    void notify(const xcb_selection_request_event_t *event, uint32_t property);
    void nextPiece(Transfer &transfer);
    void dropRequestor(uint32_t window);
    void dropStalled();
    void erase(Transfer *transfer);
    uint32_t intern(const char *name);

    std::unique_ptr<Connection> m_connection;
    xcb_connection_t *m_c;
    uint32_t m_window = 0;
    uint32_t m_clipboard = 0;
    uint32_t m_targets = 0;
    uint32_t m_timestampTarget = 0;
    uint32_t m_incr = 0;
    uint32_t m_stampProperty = 0;
    uint32_t m_time = 0;
    qsizetype m_chunk = 0;
    // Shared with the requests that wait for a format of it.
    std::shared_ptr<QMimeData> m_offer;
    QHash<uint32_t, QString> m_formats; // the offer's formats by atom
    std::vector<std::unique_ptr<Transfer>> m_transfers;
    std::vector<std::unique_ptr<Waiting>> m_waiting;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_sweep = nullptr;
    bool m_draining = false;
    std::function<void()> m_beforeClaim;
};

} // namespace X11
