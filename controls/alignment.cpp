// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "controls/alignment.h"

#include <QRect>
#include <QWidget>

// Lays out a container's direct children by the text in their "Align" property, and reads their
// "TabOrder". alignChildren makes one pass per alignment, and each edge child placed takes its
// strip off the rectangle left for the later ones. Top and bottom children therefore span the full
// width, left and right ones share the height between them, and client children get what remains.
TAlign alignOf(const QWidget *control)
{
    const QString align = control->property("Align").toString();
    if (align == QLatin1String("alClient"))
        return TAlign::alClient;
    if (align == QLatin1String("alRight"))
        return TAlign::alRight;
    if (align == QLatin1String("alLeft"))
        return TAlign::alLeft;
    if (align == QLatin1String("alTop"))
        return TAlign::alTop;
    if (align == QLatin1String("alBottom"))
        return TAlign::alBottom;
    // A missing or unknown value ends here, and alignChildren then leaves the child where it is.
    return TAlign::alNone;
}

int tabOrderOf(const QWidget *control)
{
    bool ok = false;
    const int order = control->property("TabOrder").toInt(&ok);
    // A missing or non-numeric property gives -1, which keeps it apart from a real order of 0.
    return ok ? order : -1;
}

void alignChildren(QWidget *container, const QRect &area)
{
    QRect rest = area;
    const auto children = container->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    auto place = [](QWidget *w, const QRect &r) {
        if (w->geometry() != r)
            w->setGeometry(r);
    };
    for (TAlign pass : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
        // Within a pass the earlier child in the list gets the outer place.
        for (QWidget *child : children) {
            if (alignOf(child) != pass)
                continue;
            switch (pass) {
            case TAlign::alTop:
                place(child, QRect(rest.left(), rest.top(), rest.width(), child->height()));
                rest.setTop(rest.top() + child->height());
                break;
            case TAlign::alBottom:
                // QRect's bottom() is the last row inside, hence the + 1: with rows 0 to 99 and a
                // height of 20 the child starts at 80, and rest then ends at 79.
                place(child, QRect(rest.left(), rest.bottom() + 1 - child->height(), rest.width(), child->height()));
                rest.setBottom(rest.bottom() - child->height());
                break;
            case TAlign::alLeft:
                place(child, QRect(rest.left(), rest.top(), child->width(), rest.height()));
                rest.setLeft(rest.left() + child->width());
                break;
            case TAlign::alRight:
                place(child, QRect(rest.right() + 1 - child->width(), rest.top(), child->width(), rest.height()));
                rest.setRight(rest.right() - child->width());
                break;
            case TAlign::alClient:
                // Edge children larger than the area leave rest with a negative size, taken here
                // as 0. rest is not reduced, so several client children get the same rectangle.
                place(child, QRect(rest.topLeft(), QSize(qMax(0, rest.width()), qMax(0, rest.height()))));
                break;
            case TAlign::alNone:
                break;
            }
        }
    }
}
