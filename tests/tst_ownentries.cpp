// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

// Which entries of the compositor's list of windows the program takes for
// its own windows, fed the events in the orders sway 1.7 sends them on the
// program's connection (the focus moving between two Kolvatra windows of
// one title among them) and in orders it does not, where the program must
// stay unsure rather than take another window's entry.
#include "wayland/ownentries.h"

#include <QMap>
#include <QTest>

namespace {

// Entries are the capitals, surfaces the small letters: "a" and "b" the
// program's windows titled "Kolvatra", "n" a surface of none of its windows.
const QMap<QChar, QString> kWindowTitles{{u'a', QStringLiteral("Kolvatra")}, {u'b', QStringLiteral("Kolvatra")}};

const void *entry(QChar name)
{
    static const char entries[26] = {};
    return &entries[name.unicode() - 'A'];
}

const void *surface(QChar name)
{
    static const char surfaces[26] = {};
    return &surfaces[name.unicode() - 'a'];
}

QChar nameOf(const void *what)
{
    for (char c = 'A'; c <= 'Z'; ++c)
        if (entry(QLatin1Char(c)) == what)
            return QLatin1Char(c);
    return u'-';
}

// Events, each a word: "A=Kolvatra" entry A's title, "+A" and "-A" A
// activated and deactivated, ">a" the keyboard entering surface a, "<" it
// leaving, "." a done (sway sends one for each entry changed, after all
// the events of the change), "xA" A closed.
void feed(WaylandOwnEntries &own, const QString &events)
{
    for (const QString &word : events.split(u' ', Qt::SkipEmptyParts)) {
        const QChar first = word.front();
        if (word.size() > 2 && word[1] == u'=')
            own.title(entry(first), word.mid(2));
        else if (first == u'+' || first == u'-')
            own.activated(entry(word[1]), first == u'+');
        else if (first == u'>')
            own.entered(surface(word[1]));
        else if (first == u'<')
            own.left();
        else if (first == u'.')
            own.done();
        else if (first == u'x')
            own.closed(entry(word[1]));
        else
            QFAIL(qPrintable(QStringLiteral("no such event: ") + word));
    }
}

} // namespace

class TestOwnEntries : public QObject
{
    Q_OBJECT

private slots:
    void entries_data();
    void entries();
};

void TestOwnEntries::entries_data()
{
    QTest::addColumn<QString>("events");
    // Each surface's entry afterwards, "-" for none known.
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");

    const QString two = QStringLiteral("A=Kolvatra B=Kolvatra ");
    // Sway focusing a window: the one before deactivated after the keyboard
    // left it (to its own program), the new one activated, the keyboard
    // entering it, then the list's dones.
    QTest::newRow("focused") << two + "+B . -B +A >a . ." << "A" << "-";
    QTest::newRow("focused, then the other focused") << two + "+B . -B +A >a . . < -A +B . ." << "A" << "-";
    QTest::newRow("focused, then the other focused, again and again")
        << two + "+B . -B +A >a . . < -A +B . . -B +A >a . . < -A +B . ." << "A" << "-";
    // Both windows of this program: each its own.
    QTest::newRow("both ours, each focused") << two + "+A >a . < -A +B >b . ." << "A" << "B";
    QTest::newRow("never focused, beside the other focused") << two + "+B ." << "-" << "-";
    // Qt 6.4 still calls the window active here, as it learns of the leave
    // a round trip later: the list's one activated entry is the other's.
    QTest::newRow("focused and left in one batch") << two + "+B . -B +A >a < -A +B . ." << "-" << "-";
    QTest::newRow("flipped in one batch, ending here")
        << two + "+B . -B +A >a < -A +B -B +A >a < -A +B -B +A >a . ." << "A" << "-";
    QTest::newRow("flipped in one batch, ending there")
        << two + "+B . -B +A >a < -A +B -B +A >a < -A +B . ." << "-" << "-";
    // Where nothing was activated since the last done before the keyboard
    // entered (a keyboard added to the seat enters again; another
    // compositor's order), nothing says which entry is the window's.
    QTest::newRow("entered again without an activation") << two + "+A . < >a ." << "-" << "-";
    QTest::newRow("entered before its entry was activated") << two + "+B . >a +A -B ." << "-" << "-";
    QTest::newRow("two activated at the done") << two + "+A +B >a . ." << "-" << "-";
    QTest::newRow("the entry's title not the window's") << "A=Dialog +A >a ." << "-" << "-";
    QTest::newRow("a surface of none of its windows") << "A=Kolvatra +A >n ." << "-" << "-";
    QTest::newRow("left before the done") << two + "+A >a < ." << "-" << "-";
    // An entry lives until it is closed, and the window made again has a
    // new one.
    QTest::newRow("closed") << two + "+A >a . xA" << "-" << "-";
    QTest::newRow("closed, the window made again") << two + "+A >a . xA +B >a ." << "B" << "-";
    // A second answer while the first entry lives: neither is kept, nor
    // taken again.
    QTest::newRow("a second entry for the window") << two + "+A >a . < -A +B >a . < -B +A >a ." << "-" << "-";
    QTest::newRow("a second window for the entry") << two + "+A >a . < -A +A >b . < -A +A >a ." << "-" << "-";
}

void TestOwnEntries::entries()
{
    QFETCH(QString, events);
    QFETCH(QString, a);
    QFETCH(QString, b);
    WaylandOwnEntries own([](const void *s) {
        for (auto it = kWindowTitles.begin(); it != kWindowTitles.end(); ++it)
            if (surface(it.key()) == s)
                return it.value();
        return QString();
    });
    feed(own, events);
    QCOMPARE(QString(nameOf(own.entryOf(surface(u'a')))), a);
    QCOMPARE(QString(nameOf(own.entryOf(surface(u'b')))), b);
    QCOMPARE(QString(nameOf(own.entryOf(surface(u'n')))), QStringLiteral("-"));
}

QTEST_APPLESS_MAIN(TestOwnEntries)
#include "tst_ownentries.moc"
