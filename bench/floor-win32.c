/* The floor a whole Windows run is measured against: what any run must do,
 * in plain C and nothing more, as bench/floor.c is for POSIX. It reads the
 * library folder's setting; appends the run's lines, one write each, to
 * Lumedrin.log in the folder it starts in; enters the runtime folder and adds
 * it to PATH; lists the library folder with each entry's stamp; and starts
 * the tool in the library folder (ShellExecuteExW, as the program does) and
 * waits for it. With /u it does so for each older library, deletes it, and
 * then removes the runtime folder below the library folder by name.
 *   floor-win32.exe [/u]
 * Built by bench/windows-log-calls.sh with i686-w64-mingw32-gcc -municode. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static HANDLE log_file = INVALID_HANDLE_VALUE;

static void append(const wchar_t* line) {
  char bytes[8192];
  const int n = WideCharToMultiByte(CP_ACP, 0, line, -1, bytes, sizeof(bytes), NULL, NULL);
  DWORD written = 0;
  if (n <= 1 || !WriteFile(log_file, bytes, (DWORD)(n - 1), &written, NULL)) exit(1);
}

static void appendf(const wchar_t* format, const wchar_t* a, const wchar_t* b) {
  wchar_t line[4096];
  _snwprintf(line, 4096, format, a, b);
  line[4095] = L'\0';
  append(line);
}

static int run_tool(const wchar_t* tool, const wchar_t* parameters, const wchar_t* folder) {
  SHELLEXECUTEINFOW info;
  memset(&info, 0, sizeof(info));
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = tool;
  info.lpParameters = parameters;
  info.lpDirectory = folder;
  info.nShow = SW_HIDE;
  const BOOL started = ShellExecuteExW(&info);
  append(started ? L"ShellExecuteExW result: succeded\r\n" : L"ShellExecuteExW result: failed\r\n");
  if (!started || info.hProcess == NULL) return 0;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return 1;
}

/* Removes a folder with everything in it, by name, depth first. */
static void remove_tree(const wchar_t* folder) {
  wchar_t pattern[MAX_PATH * 2];
  _snwprintf(pattern, MAX_PATH * 2, L"%ls\\*", folder);
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern, &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
      wchar_t child[MAX_PATH * 2];
      _snwprintf(child, MAX_PATH * 2, L"%ls\\%ls", folder, found.cFileName);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(child);
      } else {
        DeleteFileW(child);
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder);
}

struct library {
  wchar_t path[MAX_PATH * 2];
  ULONGLONG stamp;
};

int wmain(int argc, wchar_t** argv) {
  const int unregister = argc > 1 && _wcsicmp(argv[1], L"/u") == 0;
  wchar_t library[MAX_PATH] = L"";
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanta\\Quarvel\\1\\EvalApp", 0, KEY_READ,
                    &key) == ERROR_SUCCESS) {
    DWORD size = sizeof(library) - sizeof(wchar_t);
    RegQueryValueExW(key, L"CurveFitDir", NULL, NULL, (BYTE*)library, &size);
    RegCloseKey(key);
  }
  size_t length = wcslen(library);
  if (length > 0 && library[length - 1] != L'\\') wcscat(library, L"\\");

  log_file = CreateFileW(L"Lumedrin.log", FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  if (log_file == INVALID_HANDLE_VALUE) return 1;
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t date[64], time[64];
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, NULL, date, 64);
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, NULL, time, 64);
  appendf(L"\r\nStart logging: %ls %ls\r\n", date, time);
  append(unregister ? L"Unregistering\r\n" : L"Registering\r\n");

  wchar_t runtime[MAX_PATH];
  wchar_t program_files[MAX_PATH] = L"";
  GetEnvironmentVariableW(L"ProgramFiles", program_files, MAX_PATH);
  _snwprintf(runtime, MAX_PATH, L"%ls\\MathWorks\\MATLAB Component Runtime\\v72\\runtime\\win32",
             program_files);
  SetCurrentDirectoryW(runtime);
  appendf(L"Set current dir: %ls\r\n", runtime, NULL);
  static wchar_t path[32768];
  const DWORD path_length = GetEnvironmentVariableW(L"PATH", path, 32768 - MAX_PATH - 2);
  path[path_length] = L'\0';
  wcscat(path, L";");
  wcscat(path, runtime);
  SetEnvironmentVariableW(L"PATH", path);
  appendf(L"Read curve fit dir: %ls\r\n", library, NULL);

  static struct library found[256];
  int count = 0, newest = -1;
  wchar_t pattern[MAX_PATH * 2];
  _snwprintf(pattern, MAX_PATH * 2, L"%lsVellicor*.dll", library);
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(pattern, &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || count == 256) continue;
      _snwprintf(found[count].path, MAX_PATH * 2, L"%ls%ls", library, entry.cFileName);
      found[count].stamp = ((ULONGLONG)entry.ftLastWriteTime.dwHighDateTime << 32) |
                           entry.ftLastWriteTime.dwLowDateTime;
      if (newest < 0 || found[count].stamp > found[newest].stamp) newest = count;
      ++count;
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }

  wchar_t tool[MAX_PATH * 2], parameters[MAX_PATH * 2 + 8];
  _snwprintf(tool, MAX_PATH * 2, L"%lsmwregsvr.exe", library);
  if (!unregister) {
    appendf(L"Get latest curvefit dll: %ls\r\n", newest >= 0 ? found[newest].path : L"", NULL);
    if (newest >= 0) {
      _snwprintf(parameters, MAX_PATH * 2 + 8, L"\"%ls\"", found[newest].path);
      appendf(L"Call registering:  %ls\r\n", parameters, NULL);
      run_tool(tool, parameters, library);
    }
  } else {
    append(L"Get all old curvefit dlls.\r\n");
    for (int i = 0; i < count; ++i) {
      if (i == newest) continue;
      appendf(L"File: %ls\r\n", found[i].path, NULL);
      _snwprintf(parameters, MAX_PATH * 2 + 8, L"/u \"%ls\"", found[i].path);
      appendf(L"Call unregistering:  %ls\r\n", parameters, NULL);
      run_tool(tool, parameters, library);
      DeleteFileW(found[i].path);
      appendf(L"File %ls deleted\r\n", found[i].path, NULL);
    }
    wchar_t runtime_folder[MAX_PATH * 2];
    _snwprintf(runtime_folder, MAX_PATH * 2, L"%lsVellicor_mcr", library);
    remove_tree(runtime_folder);
    appendf(L"Directory %ls deleted\r\n", runtime_folder, NULL);
  }
  CloseHandle(log_file);
  return 0;
}
