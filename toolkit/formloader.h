// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QUiLoader>

class TForm;

// Builds a declared layout into an existing form: the layout's root is the
// form itself, and the only classes it may name are the toolkit's controls.
class FormLoader : public QUiLoader
{
public:
    explicit FormLoader(TForm *root);

    QWidget *createWidget(const QString &className, QWidget *parent, const QString &name) override;
    QString UnknownClass() const { return m_unknownClass; }

private:
    TForm *m_root;
    bool m_rootTaken = false;
    QString m_unknownClass;
};
