/*
 * Always answers "none" without asking the system, so StandInTool records console=none.
 */
#include "ConsoleWindow.h"

std::string ConsoleWindowState() { return "none"; }
