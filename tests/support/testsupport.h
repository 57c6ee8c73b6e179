// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include "toolkit/application.h"
#include "ui/Unit1.h"

#include <QTest>

// The program's own application object must exist before any window, so the
// suites use this in place of QTEST_MAIN.
#define KOLVATRA_TEST_MAIN(TestClass)                                                              \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

namespace TestSupport {

// A fresh main window, built the way start-up builds it.
inline TForm1 *newForm()
{
    delete Form1;
    Form1 = nullptr;
    Application->CreateForm(Form1);
    return Form1;
}

inline void deleteForm()
{
    delete Form1;
    Form1 = nullptr;
}

} // namespace TestSupport
