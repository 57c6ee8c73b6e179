// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

#include <functional>
#include <vector>

// Which entries of the compositor's list of windows are the program's own
// windows. The list names a window only by its title, which another
// Kolvatra shares; but the compositor tells the program of its keyboard's
// focus on the same connection as the list, so in the compositor's order.
// Sway 1.7 activates the window it focuses just before the keyboard enters
// it, and deactivates it only after the keyboard left, all before the done
// that follows. So where the keyboard entered one of the program's surfaces
// after an entry was activated, and at the next done that entry is the only
// activated one and bears the window's title, the entry is that surface's,
// until the entry is closed. Qt's own word comes too late for this: it
// makes a window active only after a round trip, by when the list may
// already name the window the focus went to next.
//
// Entries and surfaces are the protocol objects' addresses, only compared.
class WaylandOwnEntries
{
public:
    using Entry = const void *;
    using Surface = const void *;

    // The title of the program's window drawn on a surface; empty when it
    // is none of the program's windows.
    explicit WaylandOwnEntries(std::function<QString(Surface)> titleOf);

    // The list's events, as they come.
    void title(Entry entry, const QString &title);
    void activated(Entry entry, bool activated);
    // Whether a surface's entry became known or was given up.
    bool done();
    // Whether it was a surface's entry.
    bool closed(Entry entry);

    // The keyboard's, on the same connection.
    void entered(Surface surface);
    void left();

    // The surface's entry; null while it is not known.
    Entry entryOf(Surface surface) const;

private:
    struct Known
    {
        Entry entry = nullptr;
        QString title;
        bool activated = false;
    };
    struct Pair
    {
        Surface surface = nullptr;
        Entry entry = nullptr;
    };

    Known &known(Entry entry);
    bool doubtful(const void *what) const;

    std::function<QString(Surface)> m_titleOf;
    std::vector<Known> m_entries;
    // The entry last activated since the last done, and the surface the
    // keyboard entered after it, to be judged at the next done.
    Entry m_activatedSinceDone = nullptr;
    Pair m_entered;
    Surface m_focus = nullptr;
    std::vector<Pair> m_pairs;
    // Surfaces and entries once found paired two ways: never paired again.
    std::vector<const void *> m_doubtful;
};
