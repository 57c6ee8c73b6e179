// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QStringList>

class QObject;

namespace TestSupport {

// What QTest::qExec is given: the arguments as they are when they name a
// test function; otherwise, with KOLVATRA_TEST_LEAVE_OUT set (functions
// separated by commas), every test function of the suite but those. ctest
// runs a long suite in parts this way, each in a session of its own, and
// the last part runs whatever the others do not name, a new function too.
QStringList testArguments(const QObject &test, const QStringList &arguments);

// The suite's test functions, as QTest runs them.
QStringList testFunctions(const QObject &test);

} // namespace TestSupport
