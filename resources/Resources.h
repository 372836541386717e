// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Registers the pictures compiled into the static resource library (icons, logo, banner).

// Call once before the first picture is loaded (the program and every test that shows a window).
void kelvarinInitResources();
