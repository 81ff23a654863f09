# Counts, in a Wine relay trace (WINEDEBUG=+pid,+relay,+loaddll) of one run
# of the program, the calls made from the program's own image on its main
# thread, and charges the log's share of them to the log's lines.
#   LOG_PATH='<the log's path, Windows form>' awk -v image=Lumedrin.exe -v size=<SizeOfImage, hex> \
#       -f bench/log-calls.awk trace
# Prints "key value" lines (see the END block), which windows-log-calls.sh reads.
#
# Which calls are whose:
#  - the program's own: the return address lies in its image (the base from
#    the loader's "Loaded ... at" line, the size from the PE header), on the
#    thread that loaded it (the main thread). Calls the system's DLLs make in
#    turn, and those of the tool the run starts, are not its own.
#  - the log's: a file-system call (the list below) that names the log or its
#    folder, or that is handed a handle that such a call returned (the log's
#    handles, until they are closed), or a handle that is locked or written
#    (NtCreateFile, which opens the log relative to its folder, shows no
#    handle in the trace). So the count follows the log, whatever calls the
#    code makes, but for an open through NtCreateFile, which the totals alone show.
#  - a line: a write to the log's handle. A line's calls are the log's calls
#    after the previous line's write, up to and including its own write, and
#    an unlock right after that write, which ends the stretch of lines it
#    closes; what comes after the last write (the close, a look at the path
#    at the end) is counted apart, as the run's end.
#  - text conversions: every conversion the program makes (it converts text
#    only for the log and the error report), charged to the next line;
#    comparisons: those that name the log, charged the same way. All of them
#    count in the run's totals.

# The file-system calls, by name (the DLL that exports them does not matter).
# CloseHandle and DuplicateHandle count only for a handle that a call of this
# list returned (a process handle's close is no file-system call).
function file_system_calls() {
  return "CreateFileW CreateFileA CreateFile2 ReOpenFile OpenFileById " \
    "NtCreateFile NtOpenFile CloseHandle DuplicateHandle " \
    "ReadFile ReadFileEx NtReadFile WriteFile WriteFileEx WriteFileGather NtWriteFile " \
    "GetFileSize GetFileSizeEx SetFilePointer SetFilePointerEx SetEndOfFile " \
    "FlushFileBuffers NtFlushBuffersFile " \
    "LockFile LockFileEx UnlockFile UnlockFileEx NtLockFile NtUnlockFile " \
    "GetFileInformationByHandle GetFileInformationByHandleEx SetFileInformationByHandle " \
    "NtQueryInformationFile NtSetInformationFile NtQueryObject NtQueryVolumeInformationFile " \
    "GetFinalPathNameByHandleW GetFinalPathNameByHandleA GetFileType GetFileTime SetFileTime " \
    "GetVolumeInformationByHandleW DeviceIoControl " \
    "GetFileAttributesW GetFileAttributesA GetFileAttributesExW SetFileAttributesW " \
    "GetFullPathNameW GetLongPathNameW GetShortPathNameW SetCurrentDirectoryW " \
    "FindFirstFileW FindFirstFileExW FindNextFileW FindClose " \
    "DeleteFileW RemoveDirectoryW CreateDirectoryW MoveFileW MoveFileExW CopyFileW"
}
# Calls whose result is a handle to what they opened.
function opening_calls() {
  return "CreateFileW CreateFileA CreateFile2 ReOpenFile OpenFileById DuplicateHandle " \
    "FindFirstFileW FindFirstFileExW"
}
# Calls that append to a file.
function writing_calls() { return "WriteFile WriteFileEx WriteFileGather NtWriteFile" }
function conversion_calls() { return "WideCharToMultiByte MultiByteToWideChar" }
function comparison_calls() {
  return "CompareStringOrdinal CompareStringW CompareStringEx lstrcmpW lstrcmpiW " \
    "_wcsicmp _wcsnicmp wcscmp wcsncmp _stricmp _strnicmp strcmp " \
    "RtlCompareUnicodeString RtlEqualUnicodeString"
}

function set_of(list, into,    names, n, i) {
  n = split(list, names, " ")
  for (i = 1; i <= n; i++) into[names[i]] = 1
}

function hex(text,    value, i) {
  value = 0
  text = tolower(text)
  for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
  return value
}

# The form a path takes in the trace: lower case, each backslash doubled.
function traced(path,    form, i, c) {
  form = ""
  for (i = 1; i <= length(path); i++) {
    c = tolower(substr(path, i, 1))
    form = form (c == "\\" ? "\\\\" : c)
  }
  return form
}

# True when the call's arguments name the log (its full path in any form, or
# its bare name), or, folder_too, its folder.
function names_log(arguments, folder_too,    lower) {
  lower = tolower(arguments)
  if (index(lower, log_traced "\"") || index(lower, "l\"" name_traced "\"")) return 1
  if (!folder_too) return 0
  return index(lower, folder_traced "\"") || index(lower, folder_traced "\\\\\"") ||
         index(lower, folder_traced "\\\\.\"")
}

function charge(kind, name) {
  stretch[kind]++
  stretch_names[kind, name]++
  if (!((kind, name) in seen_name)) {
    seen_name[kind, name] = 1
    names_in_order[kind] = names_in_order[kind] " " name
  }
}

# Closes the current stretch as line number `line`.
function end_line(    kind, name, n, i, names) {
  lines++
  for (kind in kinds) {
    per_line[lines, kind] = stretch[kind] + 0
    n = split(names_in_order[kind], names, " ")
    for (i = 1; i <= n; i++) {
      name = names[i]
      if (stretch_names[kind, name]) per_line_names[lines, kind, name] = stretch_names[kind, name]
      delete stretch_names[kind, name]
    }
    stretch[kind] = 0
  }
}

BEGIN {
  set_of(file_system_calls(), fs)
  set_of(opening_calls(), opens)
  set_of(writing_calls(), writes)
  set_of("UnlockFile UnlockFileEx NtUnlockFile", unlocks)
  set_of(conversion_calls(), conversions)
  set_of(comparison_calls(), comparisons)
  kinds["log"] = 1
  kinds["conversion"] = 1
  kinds["comparison"] = 1
  image_traced = traced("\\" image) "\" at "
  log_path = ENVIRON["LOG_PATH"]
  log_traced = traced(log_path)
  folder = log_name = log_path
  sub(/^.*\\/, "", log_name)
  name_traced = traced(log_name)
  sub(/\\[^\\]*$/, "", folder)
  folder_traced = traced(folder)
  image_size = hex(size)
}

# The program's image: "<pid>:<tid>:trace:loaddll:... Loaded L"...\Lumedrin.exe" at 00400000: native".
main == "" && /:trace:loaddll:/ && index(tolower($0), image_traced) {
  main = substr($0, 1, index($0, ":trace:") - 1)
  at = substr($0, index(tolower($0), image_traced) + length(image_traced), 8)
  base = hex(at)
  next
}

main == "" || substr($0, 1, length(main) + 1) != main ":" { next }

# "<pid>:<tid>:Call DLL.Name(arguments) ret=0040c6a1"
substr($0, length(main) + 2, 5) == "Call " {
  if (!match($0, / ret=[0-9a-fA-F]+$/)) next
  ret = hex(substr($0, RSTART + 5))
  if (ret < base || ret >= base + image_size) next
  call = substr($0, length(main) + 7, RSTART - length(main) - 7)
  open = index(call, "(")
  name = substr(call, 1, open - 1)
  sub(/^.*\./, "", name)
  arguments = substr(call, open + 1, length(call) - open - 1)
  first = substr(arguments, 1, 8)
  if (name == "DuplicateHandle") first = substr(arguments, 10, 8)
  own_calls++

  if (name in conversions) {
    all_conversions++
    charge("conversion", name)
    next
  }
  if (name in comparisons) {
    all_comparisons++
    if (names_log(arguments, 0)) charge("comparison", name)
    next
  }
  if (!(name in fs)) next
  if ((name == "CloseHandle" || name == "DuplicateHandle") && !(first in fs_handle)) next
  all_fs++
  if (!(name in all_fs_names)) all_fs_order = all_fs_order " " name
  all_fs_names[name]++
  by_handle = first in log_handle
  by_path = names_log(arguments, 1)
  # NtCreateFile writes the handle it opens through a pointer, which the trace
  # does not show: a log opened relative to its folder's handle is known by
  # its first lock or write (the program locks and writes no other file). Its
  # open and the looks before that count in the run's totals only.
  if (!by_handle && !(first in fs_handle) && (name == "LockFileEx" || name in writes) &&
      first ~ /^[0-9a-f]+$/) {
    fs_handle[first] = 1
    log_handle[first] = "file"
    by_handle = 1
  }
  if (name in opens) {
    if (by_handle) awaiting[name] = log_handle[first]
    else if (names_log(arguments, 0)) awaiting[name] = "file"
    else if (by_path) awaiting[name] = "folder"
    else awaiting[name] = "other"
  }
  if (!by_handle && !by_path) next
  # The unlock that ends a stretch of lines, right after its last write,
  # belongs to that line: the next stretch starts with its own lock.
  if ((name in unlocks) && lines > 0 && stretch["log"] == 0) {
    per_line[lines, "log"]++
    per_line_names[lines, "log", name]++
    if (!(("log", name) in seen_name)) {
      seen_name["log", name] = 1
      names_in_order["log"] = names_in_order["log"] " " name
    }
    next
  }
  charge("log", name)
  if (name in writes && log_handle[first] == "file") end_line()
  if (name == "CloseHandle" || name == "FindClose") {
    delete log_handle[first]
    delete fs_handle[first]
  }
  next
}

# "<pid>:<tid>:Ret  DLL.Name() retval=00000060 ret=0040c828": a handle that an opening call returned.
substr($0, length(main) + 2, 4) == "Ret " {
  if (!match($0, /retval=[0-9a-fA-F]+/)) next
  handle = substr($0, RSTART + 7, RLENGTH - 7)
  rest = substr($0, length(main) + 6)
  sub(/^ +/, "", rest)
  name = substr(rest, 1, index(rest, "(") - 1)
  sub(/^.*\./, "", name)
  if (!(name in awaiting)) next
  if (handle != "ffffffff" && handle != "00000000") {
    fs_handle[handle] = 1
    if (awaiting[name] != "other") log_handle[handle] = awaiting[name]
  }
  delete awaiting[name]
}

function names_of(line_from, line_to, kind,    i, n, names, name, count, text, line, seen_here) {
  text = ""
  # The names in the order the run first made them.
  n = split(names_in_order[kind], names, " ")
  for (i = 1; i <= n; i++) {
    name = names[i]
    if (name in seen_here) continue
    seen_here[name] = 1
    count = 0
    for (line = line_from; line <= line_to; line++) count += per_line_names[line, kind, name]
    if (count == 0) continue
    count /= line_to - line_from + 1
    text = text (text == "" ? "" : ", ") name " " (count == int(count) ? count : sprintf("%.2f", count))
  }
  return text
}

END {
  if (main == "") { print "error the trace has no load line for " image; exit 1 }
  after_last = stretch["log"] + 0
  print "own_calls " own_calls + 0
  print "lines " lines + 0
  if (lines == 0) exit 0
  print "first_line " per_line[1, "log"]
  print "first_line_calls " names_of(1, 1, "log")
  print "first_line_conversions " per_line[1, "conversion"]
  print "first_line_comparisons " per_line[1, "comparison"]
  if (lines > 1) {
    min = max = per_line[2, "log"]
    for (line = 2; line <= lines; line++) {
      sum += per_line[line, "log"]
      if (per_line[line, "log"] < min) min = per_line[line, "log"]
      if (per_line[line, "log"] > max) max = per_line[line, "log"]
      later_conversions += per_line[line, "conversion"]
      later_comparisons += per_line[line, "comparison"]
    }
    print "later_line " sum / (lines - 1)
    print "later_line_min " min
    print "later_line_max " max
    print "later_line_calls " names_of(2, lines, "log")
    print "later_line_conversions " later_conversions / (lines - 1)
    print "later_line_comparisons " later_comparisons / (lines - 1)
  }
  print "after_last_line " after_last
  text = ""
  n = split(names_in_order["log"], names, " ")
  for (i = 1; i <= n; i++) {
    if (stretch_names["log", names[i]]) {
      text = text (text == "" ? "" : ", ") names[i] " " stretch_names["log", names[i]]
      delete stretch_names["log", names[i]]
    }
  }
  print "after_last_line_calls " text
  print "all_file_system " all_fs + 0
  text = ""
  n = split(all_fs_order, names, " ")
  for (i = 1; i <= n; i++) text = text (text == "" ? "" : ", ") names[i] " " all_fs_names[names[i]]
  print "all_file_system_calls " text
  print "all_conversions " all_conversions + 0
  print "all_comparisons " all_comparisons + 0
}
