/* A library with nothing in it, which tests load as a running program loads
   a DLL: Windows then refuses to delete the file, but lets it be renamed. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
