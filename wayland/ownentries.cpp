// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "wayland/ownentries.h"

#include <algorithm>
#include <utility>

// Pairs the program's own surfaces with the compositor's entries for them, going by the order of
// events. An entry's activation is remembered until the next done, and a keyboard enter joins it
// to the surface entered, so the activation has to be reported before the enter. The following
// done checks that guess against the activation states and titles before it is stored for lookup.
WaylandOwnEntries::WaylandOwnEntries(std::function<QString(Surface)> titleOf) : m_titleOf(std::move(titleOf)) {}

WaylandOwnEntries::Known &WaylandOwnEntries::known(Entry entry)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Known &k) { return k.entry == entry; });
    if (it != m_entries.end())
        return *it;
    m_entries.push_back(Known{entry, {}, false});
    return m_entries.back();
}

bool WaylandOwnEntries::doubtful(const void *what) const
{
    return std::find(m_doubtful.begin(), m_doubtful.end(), what) != m_doubtful.end();
}

void WaylandOwnEntries::title(Entry entry, const QString &title)
{
    known(entry).title = title;
}

void WaylandOwnEntries::activated(Entry entry, bool activated)
{
    Known &k = known(entry);
    // A repeated state is no news: an entry that was already activated must not count as activated
    // by this focus change.
    if (k.activated == activated)
        return;
    k.activated = activated;
    // With B activated first and A deactivated after it, B stays remembered, since only the
    // remembered entry's own deactivation clears it.
    if (activated)
        m_activatedSinceDone = entry;
    else if (m_activatedSinceDone == entry)
        m_activatedSinceDone = nullptr;
}

void WaylandOwnEntries::entered(Surface surface)
{
    m_focus = surface;
    m_entered = Pair{surface, m_activatedSinceDone};
}

void WaylandOwnEntries::left()
{
    m_focus = nullptr;
    m_entered = Pair{};
}

// True means the stored pairs changed, whether one was added or conflicting ones were dropped.
bool WaylandOwnEntries::done()
{
    // Judged at the first done after the keyboard entered, which follows
    // every event the compositor sent with the focus change.
    const Pair entered = std::exchange(m_entered, Pair{});
    m_activatedSinceDone = nullptr;
    if (!entered.surface || !entered.entry || m_focus != entered.surface)
        return false;
    // With two entries activated at once, the focus does not tell which one is the surface's.
    const auto activated =
        std::count_if(m_entries.begin(), m_entries.end(), [](const Known &k) { return k.activated; });
    const Known &candidate = known(entered.entry);
    if (!candidate.activated || activated != 1)
        return false;
    // An empty title proves nothing, as two untitled windows would match.
    const QString title = m_titleOf(entered.surface);
    if (title.isEmpty() || title != candidate.title)
        return false;
    if (doubtful(entered.surface) || doubtful(entered.entry))
        return false;
    const auto either = [&](const Pair &p) { return p.surface == entered.surface || p.entry == entered.entry; };
    const auto paired = std::find_if(m_pairs.begin(), m_pairs.end(), either);
    if (paired == m_pairs.end()) {
        m_pairs.push_back(entered);
        return true;
    }
    if (paired->surface == entered.surface && paired->entry == entered.entry)
        return false;
    // A window has one entry as long as the entry lives: a second answer
    // means the order this relies on did not hold, so neither is kept.
    m_doubtful.push_back(entered.surface);
    m_doubtful.push_back(entered.entry);
    // With S1-E1 and S2-E2 stored, a guess of S1-E2 drops both pairs.
    m_pairs.erase(std::remove_if(m_pairs.begin(), m_pairs.end(), either), m_pairs.end());
    return true;
}

bool WaylandOwnEntries::closed(Entry entry)
{
    m_entries.erase(
        std::remove_if(m_entries.begin(), m_entries.end(), [&](const Known &k) { return k.entry == entry; }),
        m_entries.end());
    // Doubt ends with the entry, so a later one at the same address starts afresh.
    m_doubtful.erase(std::remove(m_doubtful.begin(), m_doubtful.end(), entry), m_doubtful.end());
    if (m_activatedSinceDone == entry)
        m_activatedSinceDone = nullptr;
    if (m_entered.entry == entry)
        m_entered.entry = nullptr;
    const auto before = m_pairs.size();
    m_pairs.erase(std::remove_if(m_pairs.begin(), m_pairs.end(), [&](const Pair &p) { return p.entry == entry; }),
                  m_pairs.end());
    return m_pairs.size() != before;
}

WaylandOwnEntries::Entry WaylandOwnEntries::entryOf(Surface surface) const
{
    if (!surface)
        return nullptr;
    // A surface is in one pair at most, because done adds a pair only when neither side has one.
    for (const Pair &p : m_pairs)
        if (p.surface == surface)
            return p.entry;
    return nullptr;
}
