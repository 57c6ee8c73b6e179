#pragma once

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <new>
#include <vector>

class QScrollBar;
class TButton;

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

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString &caption) { setWindowTitle(caption); }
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
    void BindHandlers();
    void ScaleToScreen();
    void PlaceAtFirstShow();
    void FixOuterSize();
    void Realign();
    void ScrollControlIntoView(QWidget *control);
    bool HandleKey(QKeyEvent *key);
    [[noreturn]] static void MissingControl(const char *name);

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
        MissingControl(name);
    return control;
}

// The program's application object: the title and icon it goes by, its
// forms, the one guard around every event and the error display.
class TApplication : public QApplication
{
    Q_OBJECT

public:
    TApplication(int &argc, char **argv);
    ~TApplication() override;

    void Initialize();

    // Stores the new form in `reference` before the form's constructor runs,
    // so that code in the constructor can already reach it; resets it to
    // null and rethrows when construction fails.
    template <class T>
    void CreateForm(T *&reference);

    // Shows the main form and runs the loop; returns the exit code.
    int Run();
    void Terminate();

    QString Title() const { return m_title; }
    QIcon Icon() const { return m_icon; }
    QWidget *MainForm() const { return m_mainForm; }

    // Runs a handler; what it throws goes to the error display once the
    // event that triggered it has been handled.
    void Guard(const std::function<void()> &handler);
    // The one error display: a modal stop box captioned with the title.
    void ShowException(const QString &message);
    void HandleException(std::exception_ptr error);

    // Where tests look at errors instead of clicking a box away.
    std::function<void(const QString &text)> OnException;

    bool notify(QObject *receiver, QEvent *event) override;

private:
    void Adopt(QWidget *form);
    void WatchForTermination();

    QString m_title;
    QIcon m_icon;
    QPointer<QWidget> m_mainForm;
    std::vector<QPointer<QWidget>> m_forms;
    std::exception_ptr m_pending;
    int m_notifyDepth = 0;
};

extern TApplication *Application;

template <class T>
void TApplication::CreateForm(T *&reference)
{
    void *storage = ::operator new(sizeof(T));
    reference = static_cast<T *>(storage);
    try {
        new (storage) T(nullptr);
    } catch (...) {
        reference = nullptr;
        ::operator delete(storage);
        throw;
    }
    Adopt(reference);
}
