// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "ui/Unit1.h"

#include "app/startup.h"
#include "toolkit/application.h"

int main(int argc, char *argv[])
{
    // The steps are handed over as a lambda, so whatever they throw reaches the handler in
    // runProgram.
    return runProgram(argc, argv, [] {
        Application->Initialize();
        Application->CreateForm(Form1);
        return Application->Run();
    });
}
