#include <windows.h>

#include "ConsoleWindow.h"

std::string ConsoleWindowState() {
  // A console program started by a program without a console gets a console
  // of its own; its window shows unless the starter asked for it hidden
  // (CREATE_NO_WINDOW, or SW_HIDE in the startup information).
  HWND window = GetConsoleWindow();
  if (window == nullptr) return "none";
  return IsWindowVisible(window) ? "shown" : "hidden";
}
