// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

// Sets up how Qt scales to the screen; must run before the application
// object exists, since Qt reads it then.
void prepareHighDpi();
