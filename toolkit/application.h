// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QApplication>
#include <QIcon>
#include <QPointer>

#include <exception>
#include <functional>
#include <new>
#include <vector>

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
    void adopt(QWidget *form);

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
    adopt(reference);
}
