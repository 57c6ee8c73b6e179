// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QUiLoader>

// Builds a declared layout into an existing form: the layout's root is the
// form's own widget, and the only classes it may name are the toolkit's
// controls.
class FormLoader : public QUiLoader
{
public:
    explicit FormLoader(QWidget *root);

    QWidget *createWidget(const QString &className, QWidget *parent, const QString &name) override;
    QString unknownClass() const { return m_unknownClass; }

private:
    QWidget *m_root;
    bool m_rootTaken = false;
    QString m_unknownClass;
};
