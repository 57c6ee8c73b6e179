// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "controls/metrics.h"
#include "toolkit/texts.h"
#include "wayland/outputs.h"

#include <QTest>

// Checks pure calculations of window text, sizes, positions and output scales against fixed tables
// of expected results. Qt Test pairs each slot with the one of the same name ending in _data, runs
// that first, then calls the slot once for each row it added. The slots fetch the columns by name,
// make one call into Texts, Metrics or WaylandOutputs, and compare for equality. No state is
// shared between rows or slots, so their order does not matter and a case is added by adding a
// row.
class TestMetrics : public QObject
{
    Q_OBJECT

private slots:
    void title_data();
    void title();
    void errorText_data();
    void errorText();
    void fontHeight_data();
    void fontHeight();
    void scaleBounds_data();
    void scaleBounds();
    void desktopCentre_data();
    void desktopCentre();
    void thumbnailFit_data();
    void thumbnailFit();
    void scrollIntoView_data();
    void scrollIntoView();
    void outputScale_data();
    void outputScale();
};

// The rows together fix the order of the steps: take the part after the last slash, cut it at its
// first dot, keep the first character, lower the rest, and hold the result to 255 characters.
void TestMetrics::title_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("upper case exe") << "C:/Programs/PICTURE.EXE" << "Picture";
    QTest::newRow("several dots") << "my.flip.tool.exe" << "my";
    // A name that begins with its dot has nothing before it, so the title is empty and no fallback
    // is put in its place.
    QTest::newRow("leading dot") << "/home/u/.hidden" << "";
    QTest::newRow("plain linux name") << "/usr/bin/kolvatra" << "kolvatra";
    // The first character is kept, not raised: xFLIP becomes xflip, while PICTURE.EXE owes its
    // capital to its own P.
    QTest::newRow("first char kept") << "/opt/xFLIP" << "xflip";
    QTest::newRow("dot in directory only") << "/opt/v1.2/Tool" << "Tool";
    QTest::newRow("single char") << "/x/Q.bin" << "Q";
    QTest::newRow("non-ascii lowered") << QString::fromUtf8("/x/ÄÖÜ.exe") << QString::fromUtf8("Äöü");
    // The limit counts the kept first character: 300 letters come down to one capital and 254
    // small ones, 255 in all. The next row has exactly that length and must lose nothing.
    QTest::newRow("cut at 255") << QString(300, QLatin1Char('A')) << (QStringLiteral("A") + QString(254, QLatin1Char('a')));
    QTest::newRow("exactly 255") << QString(255, QLatin1Char('B')) << (QStringLiteral("B") + QString(254, QLatin1Char('b')));
}

void TestMetrics::title()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(Texts::titleFromExecutable(path), title);
}

// Whether a period is added depends on the last character's code, not on whether it is
// punctuation. Codes up to the period's own, 0x2E, leave the text alone (space 0x20, comma 0x2C,
// hyphen 0x2D); higher ones get a period, so the slash, 0x2F, and the colon, 0x3A, do too.
void TestMetrics::errorText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Unsupported clipboard format" << "Unsupported clipboard format.";
    QTest::newRow("period") << "Done." << "Done.";
    QTest::newRow("space") << "Trailing " << "Trailing ";
    QTest::newRow("bang") << "Oops!" << "Oops!";
    QTest::newRow("paren") << "(x)" << "(x)";
    QTest::newRow("comma") << "a," << "a,";
    QTest::newRow("hyphen") << "a-" << "a-";
    QTest::newRow("slash above period") << "a/" << "a/.";
    QTest::newRow("digit") << "Error 5" << "Error 5.";
    QTest::newRow("colon") << "Reason:" << "Reason:.";
    // With no last character to look at, the text stays empty and does not turn into a lone
    // period.
    QTest::newRow("empty") << "" << "";
    QTest::newRow("non-ascii") << QString::fromUtf8("Fehler ä") << QString::fromUtf8("Fehler ä.");
}

void TestMetrics::errorText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(Texts::errorText(message), shown);
}

void TestMetrics::fontHeight_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("height");
    QTest::newRow("96") << 96 << -11;
    QTest::newRow("95 default already -11") << 95 << -11;
    QTest::newRow("97") << 97 << -11;
    // Not what plain scaling gives: -11 * 103 / 96 is -11.8, which would round to -12. That
    // formula fits the other rows, so this one is what catches a simplification to it.
    QTest::newRow("103") << 103 << -11;
    QTest::newRow("104") << 104 << -12;
    QTest::newRow("120") << 120 << -14;
    // An exact half, -11 * 144 / 96 = -16.5, which goes away from zero to -17; rounding towards
    // positive infinity would give -16.
    QTest::newRow("144") << 144 << -17;
    QTest::newRow("192") << 192 << -22;
    QTest::newRow("72") << 72 << -8;
    QTest::newRow("88 half away from zero") << 88 << -10;
}

void TestMetrics::fontHeight()
{
    QFETCH(int, dpi);
    QFETCH(int, height);
    QCOMPARE(Metrics::scaledFontHeight(-11, dpi), height);
}

// The scale is num/13, and each edge is scaled from the origin and then rounded. For btnCopy at 16
// the left edge 24 becomes 29.5, so 30, and the right edge 99 becomes 121.8, so 122, which leaves
// a width of 92. Rectangles that share an edge still share it after scaling.
void TestMetrics::scaleBounds_data()
{
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<int>("num");
    QTest::addColumn<QRect>("scaled");
    QTest::newRow("unchanged") << QRect(24, 384, 75, 25) << 13 << QRect(24, 384, 75, 25);
    // btnCopy at text height 16 spans rows 473 to 502.
    QTest::newRow("btnCopy 16") << QRect(24, 384, 75, 25) << 16 << QRect(30, 473, 92, 30);
    QTest::newRow("column 16") << QRect(352, 0, 122, 480) << 16 << QRect(433, 0, 150, 591);
    // Edges rounded separately: width follows from them, not from 107*16/13.
    QTest::newRow("Panel3 16") << QRect(7, 176, 107, 108) << 16 << QRect(9, 217, 131, 133);
    QTest::newRow("half rounds up") << QRect(1, 0, 1, 1) << 26 << QRect(2, 0, 2, 2);
}

void TestMetrics::scaleBounds()
{
    QFETCH(QRect, bounds);
    QFETCH(int, num);
    QFETCH(QRect, scaled);
    QCOMPARE(Metrics::scaleBounds(bounds, num, 13), scaled);
}

void TestMetrics::desktopCentre_data()
{
    QTest::addColumn<QSize>("desktop");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("topLeft");
    QTest::newRow("1280x1024") << QSize(1280, 1024) << QSize(482, 514) << QPoint(399, 255);
    // 1281 - 482 = 799 and 1025 - 514 = 511 are both odd; their halves, 399.5 and 255.5, lose the
    // fraction, so the window sits nearer the top left.
    QTest::newRow("odd remainder truncates") << QSize(1281, 1025) << QSize(482, 514) << QPoint(399, 255);
    QTest::newRow("two monitors") << QSize(3840, 1080) << QSize(482, 514) << QPoint(1679, 283);
    // Half of 400 - 482 is -41, which is held at 0 so that the window's top left corner stays on
    // the desktop.
    QTest::newRow("too small") << QSize(400, 300) << QSize(482, 514) << QPoint(0, 0);
    QTest::newRow("one pixel short") << QSize(481, 513) << QSize(482, 514) << QPoint(0, 0);
}

void TestMetrics::desktopCentre()
{
    QFETCH(QSize, desktop);
    QFETCH(QSize, window);
    QFETCH(QPoint, topLeft);
    QCOMPARE(Metrics::desktopCentre(desktop, window), topLeft);
}

void TestMetrics::thumbnailFit_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QSize>("drawn");
    const QSize v(105, 106);
    // The side that limits the picture takes the view's size and the other is truncated, not
    // rounded: 105 * 200 / 400 = 52.5 gives 52.
    QTest::newRow("landscape") << QSize(400, 200) << v << QSize(105, 52);
    QTest::newRow("portrait") << QSize(200, 400) << v << QSize(53, 106);
    QTest::newRow("square") << QSize(300, 300) << v << QSize(105, 105);
    QTest::newRow("slightly taller than view") << QSize(105, 107) << v << QSize(104, 106);
    QTest::newRow("fits, not enlarged") << QSize(100, 50) << v << QSize(100, 50);
    QTest::newRow("exactly the view") << QSize(105, 106) << v << QSize(105, 106);
    // In exact arithmetic 105 * 160 / 168 is 100, yet 99 is expected; likewise 89 for 90 in the
    // next row and 74 for 75 in the one after. Computing the fit in integers would break these
    // three rows.
    QTest::newRow("168x160 extended precision") << QSize(168, 160) << v << QSize(105, 99);
    QTest::newRow("175x150 extended precision") << QSize(175, 150) << v << QSize(105, 89);
    QTest::newRow("150x212") << QSize(150, 212) << v << QSize(74, 106);
    // Truncation can take the short side to 0, here from 105 / 10000, and it is not raised to 1,
    // so a drawn size may be empty even for a picture that is not.
    QTest::newRow("wide strip") << QSize(10000, 1) << v << QSize(105, 0);
    QTest::newRow("tall strip") << QSize(1, 10000) << v << QSize(0, 106);
    // Fitting the longer side is not enough here: a width of 105 gives a height of 104, above the
    // view's 50. The height is then fitted instead, and the width becomes 50 * 106 / 105 = 50.5,
    // cut to 50. The next row is the same with the sides exchanged.
    QTest::newRow("landscape taller than view after fit") << QSize(106, 105) << QSize(105, 50) << QSize(50, 50);
    QTest::newRow("portrait wider than view after fit") << QSize(100, 101) << QSize(50, 105) << QSize(50, 50);
    QTest::newRow("empty") << QSize(0, 0) << v << QSize(0, 0);
    QTest::newRow("scaled view 16") << QSize(1920, 1080) << QSize(129, 130) << QSize(129, 72);
}

void TestMetrics::thumbnailFit()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, view);
    QFETCH(QSize, drawn);
    // Four plain ints, the picture's size before the view's, so exchanged arguments would still
    // compile.
    QCOMPARE(Metrics::thumbnailFit(picture.width(), picture.height(), view.width(), view.height()), drawn);
}

void TestMetrics::scrollIntoView_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("client");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("result");
    QTest::newRow("already visible") << 0 << 100 << 24 << 75 << 0;
    QTest::newRow("right edge hidden") << 0 << 60 << 24 << 75 << 24;
    // Scrolls no further than needed: the item ends at 24 + 75 = 99, and 99 - 80 = 19 brings that
    // edge just into view.
    QTest::newRow("partly right") << 0 << 80 << 24 << 75 << 19;
    QTest::newRow("left of view") << 40 << 60 << 24 << 30 << 24;
    // Showing the right edge would need 99 - 50 = 49, which hides the left edge at 24. The left
    // edge wins, so the position stops at 24.
    QTest::newRow("wider than client shows left edge") << 0 << 50 << 24 << 75 << 24;
}

void TestMetrics::scrollIntoView()
{
    QFETCH(int, position);
    QFETCH(int, client);
    QFETCH(int, left);
    QFETCH(int, width);
    QFETCH(int, result);
    QCOMPARE(Metrics::scrollIntoView(position, client, left, width), result);
}

void TestMetrics::outputScale_data()
{
    // An output's mode in device pixels and the size the compositor gives it
    // in layout pixels, truncated (sway) or rounded (KWin); the scale the
    // compositor prefers for the window's surfaces in 120ths (0: it says
    // none); the scale drawn at as num/den (0/0: none, drawn approximately).
    QTest::addColumn<QSize>("mode");
    QTest::addColumn<QSize>("layout");
    // Qt Test checks the type of each value against its column at run time, which is why the rows
    // write 0u and 180u: a plain int would not match.
    QTest::addColumn<unsigned>("preferred");
    QTest::addColumn<int>("num");
    QTest::addColumn<int>("den");
    QTest::newRow("1") << QSize(2400, 1800) << QSize(2400, 1800) << 0u << 1 << 1;
    QTest::newRow("2") << QSize(2400, 1800) << QSize(1200, 900) << 0u << 2 << 1;
    QTest::newRow("1.5, whole") << QSize(2400, 1800) << QSize(1600, 1200) << 0u << 3 << 2;
    QTest::newRow("1.25, whole") << QSize(2400, 1800) << QSize(1920, 1440) << 0u << 5 << 4;
    // 1280 / 1.5 = 853.3 and 800 / 1.5 = 533.3, which 1280 / 853 = 1.5006
    // would take for another scale.
    QTest::newRow("1.5, truncated") << QSize(1280, 800) << QSize(853, 533) << 0u << 3 << 2;
    // Both sides have to agree with one fraction: 1920 / 1.75 = 1097.1 and 1080 / 1.75 = 617.1.
    QTest::newRow("1.75, truncated") << QSize(1920, 1080) << QSize(1097, 617) << 0u << 7 << 4;
    QTest::newRow("4/3, truncated") << QSize(1920, 1200) << QSize(1440, 900) << 0u << 4 << 3;
    // 2560 / 1.5 = 1706.7 and 1600 / 1.5 = 1066.7, rounded up; 1280 / 3 =
    // 426.7, 800 / 3 = 266.7.
    QTest::newRow("1.5, rounded") << QSize(2560, 1600) << QSize(1707, 1067) << 0u << 3 << 2;
    QTest::newRow("1.75, rounded") << QSize(2560, 1600) << QSize(1463, 914) << 0u << 7 << 4;
    QTest::newRow("3, rounded") << QSize(1280, 800) << QSize(427, 267) << 0u << 3 << 1;
    QTest::newRow("portrait 1.5") << QSize(1800, 2400) << QSize(1200, 1600) << 0u << 3 << 2;
    // 1.33 leaves 1804 x 1353: no simple fraction gives both.
    QTest::newRow("1.33") << QSize(2400, 1800) << QSize(1804, 1353) << 0u << 0 << 0;
    QTest::newRow("1.33, rounded") << QSize(2400, 1800) << QSize(1805, 1353) << 0u << 0 << 0;
    // A default QSize is -1 x -1, not 0 x 0. Such a mode gives no scale, and the last row shows
    // that a preference from the compositor does not change that.
    QTest::newRow("no output") << QSize() << QSize(1600, 1200) << 0u << 0 << 0;
    // Told by the compositor, a denominator up to 20: 1.15 is 23/20 (1280
    // x 800 layout pixels of 1472 x 920), which no fraction up to 8 gives.
    QTest::newRow("1.15, told") << QSize(1472, 920) << QSize(1280, 800) << 138u << 23 << 20;
    QTest::newRow("1.05, told") << QSize(1344, 840) << QSize(1280, 800) << 126u << 21 << 20;
    QTest::newRow("1.5, told, rounded") << QSize(2560, 1600) << QSize(1707, 1067) << 180u << 3 << 2;
    QTest::newRow("4/3, told") << QSize(1920, 1200) << QSize(1440, 900) << 160u << 4 << 3;
    QTest::newRow("1, told") << QSize(2400, 1800) << QSize(2400, 1800) << 120u << 1 << 1;
    // A preference the output's sizes refuse is another output's, or not
    // yet this one's: the scale found from the sizes.
    QTest::newRow("2, told 1.5") << QSize(2400, 1800) << QSize(1200, 900) << 180u << 2 << 1;
    QTest::newRow("1.15, told 1.5") << QSize(1472, 920) << QSize(1280, 800) << 180u << 0 << 0;
    // 1.33 rounded to 120ths is 160, 4/3, which 1805 x 1353 is not.
    QTest::newRow("1.33, told 4/3") << QSize(2400, 1800) << QSize(1805, 1353) << 160u << 0 << 0;
    // 121/120 would leave a thumbnail no exact part of even one pixel.
    QTest::newRow("121/120, told") << QSize(2420, 1210) << QSize(2400, 1200) << 121u << 0 << 0;
    QTest::newRow("no output, told") << QSize() << QSize(1600, 1200) << 180u << 0 << 0;
}

void TestMetrics::outputScale()
{
    QFETCH(QSize, mode);
    QFETCH(QSize, layout);
    QFETCH(unsigned, preferred);
    QFETCH(int, num);
    QFETCH(int, den);
    const WaylandOutputs::Fraction scale = WaylandOutputs::scaleFor(mode, layout, preferred);
    // Numerator and denominator are compared separately, so the fraction must come in lowest
    // terms: 180 in 120ths has to be 3/2. For 0/0 the denominator really is 0, so it must be
    // checked before dividing by it.
    QCOMPARE(scale.num, num);
    QCOMPARE(scale.den, den);
}

// Creates no application object, so the functions called here must go on working without one.
QTEST_APPLESS_MAIN(TestMetrics)
#include "tst_metrics.moc"
