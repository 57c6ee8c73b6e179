// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "suiteparts.h"

#include <QMetaMethod>
#include <QObject>

#include <algorithm>

namespace TestSupport {

// Lets a suite be run in parts: the functions listed in KOLVATRA_TEST_LEAVE_OUT, separated by
// commas, are dropped and the remaining ones added to the command line by name. The names come
// from the test's meta-object by Qt Test's own rule, private slots other than data and fixture
// functions, without inherited ones.
QStringList testFunctions(const QObject &test)
{
    const QMetaObject *meta = test.metaObject();
    QStringList functions;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QString name = QString::fromLatin1(method.name());
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private &&
            !name.endsWith(QLatin1String("_data")) &&
            !QStringList{"initTestCase", "cleanupTestCase", "init", "cleanup"}.contains(name))
            functions << name;
    }
    return functions;
}

QStringList testArguments(const QObject &test, const QStringList &arguments)
{
    const QStringList leftOut =
        qEnvironmentVariable("KOLVATRA_TEST_LEAVE_OUT").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (leftOut.isEmpty())
        return arguments;
    QStringList functions = testFunctions(test);
    // The first argument is the program, so the list must not be empty. A data row counts as its
    // function: "paste:png" is looked up as "paste". Functions asked for by name win over the
    // variable.
    const bool named = std::any_of(arguments.cbegin() + 1, arguments.cend(), [&](const QString &arg) {
        return functions.contains(arg.section(QLatin1Char(':'), 0, 0));
    });
    if (named)
        return arguments;
    for (const QString &name : leftOut) {
        // A part named in the build that the suite no longer has would
        // leave its functions out of every part without a word.
        if (!functions.contains(name))
            qFatal("KOLVATRA_TEST_LEAVE_OUT names %s, which the suite does not have", qPrintable(name));
        functions.removeAll(name);
    }
    return arguments + functions;
}

} // namespace TestSupport
