// Whether the stand-in was given a console window, for the setup tests: a
// setup that starts a console program must not show a window that an
// unattended install would leave on the screen.
#pragma once

#include <string>

/// "shown", "hidden" or "none": this process's console window, if it has one, and whether it
/// is visible.
std::string ConsoleWindowState();
