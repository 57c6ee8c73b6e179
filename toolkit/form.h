// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QScrollBar;

// A top-level window whose controls come from a declared layout. It aligns
// them, scrolls them horizontally when the window is narrower than its
// aligned column, scales them to the screen while loading, and moves the
// focus among them by the keyboard rules of a desktop dialog.
class TForm : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(bool DoubleBuffered READ DoubleBuffered WRITE SetDoubleBuffered)

public:
    explicit TForm(QWidget *owner = nullptr);
    ~TForm() override;

    QColor Color() const { return m_color; }
    void SetColor(const QColor &color);
    // Every paint reaches the screen in one copy from Qt's backing store
    // whatever this says; the flag records that the window asked for it.
    bool DoubleBuffered() const { return m_doubleBuffered; }
    void SetDoubleBuffered(bool doubleBuffered) { m_doubleBuffered = doubleBuffered; }

    // The outer size the layout declares, frame included.
    QSize DeclaredOuterSize() const { return m_declaredOuter; }
    // The text height the layout was drawn for, and the one measured on
    // this screen; controls were scaled by their ratio.
    int MeasuredTextHeight() const { return m_measuredTextHeight; }
    int DeclaredTextHeight() const { return m_declaredTextHeight; }

    // The buttons Tab moves among, in order.
    QList<QWidget *> TabStops() const;

    std::function<void()> OnActivate;

protected:
    // Loads the declared layout from a Qt resource, binds the named handlers
    // to this object's slots and scales the controls to the screen. Throws
    // when the layout is missing or names a handler or control that does not exist.
    void LoadLayout(const QString &resource);

    template <class T>
    T *FindControl(const char *name) const;

    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

public:
    void setVisible(bool visible) override;

private:
    void bindHandlers();
    void scaleToScreen();
    void placeAtFirstShow();
    void fixOuterSize();
    void realign();
    void scrollControlIntoView(QWidget *control);
    [[noreturn]] static void missingControl(const char *name);

    QColor m_color = QColor(50, 50, 50);
    bool m_doubleBuffered = false;
    bool m_activatedOnce = false;
    bool m_placed = false;
    bool m_outerSizeChecked = false;
    QSize m_declaredOuter;
    QPoint m_framePosition;
    int m_declaredTextHeight = 13;
    int m_measuredTextHeight = 13;
    QScrollBar *m_hscroll = nullptr;
    bool m_realigning = false;
};

template <class T>
T *TForm::FindControl(const char *name) const
{
    T *control = findChild<T *>(QString::fromLatin1(name));
    if (!control)
        missingControl(name);
    return control;
}
