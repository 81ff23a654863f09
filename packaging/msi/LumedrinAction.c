/*
 * The demonstration MSI's custom actions that run Lumedrin (a DLL in the
 * MSI's Binary table, built by build.sh). An exe custom action can neither
 * put its program's output into the MSI log nor hand msiexec a restart
 * request, and Windows Installer reads its exit code only as success or
 * failure. These do what the WiX toolset's quiet-exec actions do:
 *
 * RunLumedrin (deferred, commit): starts Lumedrin without a console window
 * and puts each line that /tee writes on its standard output into the MSI
 * log (MsiProcessMessage, which a deferred or commit action may call). Its
 * CustomActionData is "<working folder>|<command line>|<mark>". With no mark
 * (the register run) a status other than 0 fails the action; with one (the
 * retire run) the status is only logged, and 3010 leaves the mark, a file,
 * since a deferred or commit action can set no property.
 *
 * AskForRestart (immediate, after InstallFinalize): when the mark named by
 * the property LUMEDRIN_RESTART_MARK is there, it goes, and the installer is
 * asked for a restart at the end (MsiSetMode), so msiexec ends with 3010.
 */
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

enum { kLineLength = 4096, kDataLength = 8192 };

static void LogLine(MSIHANDLE install, const wchar_t* text) {
  MSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 0, text);
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

/* A line of Lumedrin's output is in the ANSI code page, as its log is. */
static void LogOutputLine(MSIHANDLE install, const char* line, size_t length) {
  wchar_t text[kLineLength];
  int count = MultiByteToWideChar(CP_ACP, 0, line, (int)length, text, kLineLength - 1);
  text[count > 0 ? count : 0] = L'\0';
  LogLine(install, text);
}

/* Reads the program's output to its end, one MSI log line per line. */
static void LogOutput(MSIHANDLE install, HANDLE output) {
  char line[kLineLength];
  size_t used = 0;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(output, buffer, sizeof buffer, &got, NULL) && got > 0) {
    for (DWORD i = 0; i < got; ++i) {
      if (buffer[i] == '\n' || used == sizeof line) {
        LogOutputLine(install, line, used > 0 && line[used - 1] == '\r' ? used - 1 : used);
        used = 0;
        if (buffer[i] == '\n') continue;
      }
      line[used++] = buffer[i];
    }
  }
  if (used > 0) LogOutputLine(install, line, used);
}

/* Starts the command in the folder with its output in a pipe; the exit code, or -1. */
static long Run(MSIHANDLE install, wchar_t* command, const wchar_t* folder) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE read_end = NULL;
  HANDLE write_end = NULL;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return -1;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process = {0};
  /* CREATE_NO_WINDOW: a console program gets a console without a window. */
  BOOL started = CreateProcessW(NULL, command, NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, folder,
                                &startup, &process);
  DWORD error = GetLastError();
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    wchar_t text[kLineLength];
    (void)swprintf(text, kLineLength, L"Lumedrin could not be started: error %lu", error);
    LogLine(install, text);
    return -1;
  }
  LogOutput(install, read_end);
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return (long)status;
}

UINT __stdcall RunLumedrin(MSIHANDLE install) {
  wchar_t data[kDataLength];
  DWORD length = kDataLength;
  if (MsiGetPropertyW(install, L"CustomActionData", data, &length) != ERROR_SUCCESS)
    return ERROR_INSTALL_FAILURE;
  wchar_t* command = wcschr(data, L'|');
  wchar_t* mark = command != NULL ? wcschr(command + 1, L'|') : NULL;
  if (mark == NULL) return ERROR_INSTALL_FAILURE;
  *command++ = L'\0';
  *mark++ = L'\0';

  long status = Run(install, command, data);
  wchar_t text[kLineLength];
  (void)swprintf(text, kLineLength, L"Lumedrin ended with %ld: %ls", status, command);
  LogLine(install, text);
  if (*mark == L'\0') return status == 0 ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
  if (status == ERROR_SUCCESS_REBOOT_REQUIRED) {
    HANDLE file = CreateFileW(mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  return ERROR_SUCCESS;
}

UINT __stdcall AskForRestart(MSIHANDLE install) {
  wchar_t mark[MAX_PATH];
  DWORD length = MAX_PATH;
  if (MsiGetPropertyW(install, L"LUMEDRIN_RESTART_MARK", mark, &length) != ERROR_SUCCESS ||
      mark[0] == L'\0' || GetFileAttributesW(mark) == INVALID_FILE_ATTRIBUTES)
    return ERROR_SUCCESS;
  DeleteFileW(mark);
  LogLine(install, L"Lumedrin left files to the next restart: a restart is needed");
  MsiSetMode(install, MSIRUNMODE_REBOOTATEND, TRUE);
  return ERROR_SUCCESS;
}
