// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "toolkit/formloader.h"

#include "controls/button.h"
#include "controls/imageview.h"
#include "controls/panel.h"

FormLoader::FormLoader(QWidget *root) : m_root(root) {}

QWidget *FormLoader::createWidget(const QString &className, QWidget *parent, const QString &name)
{
    QWidget *widget = nullptr;
    if (!parent && !m_rootTaken) {
        m_rootTaken = true;
        widget = m_root;
    } else if (className == QLatin1String("TPanel")) {
        widget = new TPanel(parent);
    } else if (className == QLatin1String("TButton")) {
        widget = new TButton(parent);
    } else if (className == QLatin1String("TImage")) {
        widget = new TImage(parent);
    } else {
        // Returning null makes the loader skip the element; remember why, so
        // that construction can fail with a clear message.
        if (m_unknownClass.isEmpty())
            m_unknownClass = className;
        return nullptr;
    }
    widget->setObjectName(name);
    return widget;
}
