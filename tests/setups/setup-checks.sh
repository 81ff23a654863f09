# shellcheck shell=bash
# What the setup tests (msi-setup.sh, exe-setup.sh) check with, sourced by
# both. Each function takes what it needs as its arguments: WINE_RUN, the
# build folder's way to start a program in the tests' prefix; Windows paths
# (RUNTIME_DIR, LIBRARY_DIR) as the product and its log name them; host paths
# (RECORD, the stand-in tool's record; INSTALL, LIBRARY; DRIVE_C, the prefix's
# drive C:) as the script reaches them.

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
expect_equal() { # WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] && return 0
  if [[ "$2$3" == *$'\n'* ]]; then
    fail "$1, expected (<) and found (>):"
    diff <(echo "$2") <(echo "$3") | sed -n 's/^[<>]/  &/p' || true
  else
    fail "$1: expected [$2], found [$3]"
  fi
}
expect_file() { [ -f "$1" ] || fail "$1 is missing"; }
expect_gone() { [ ! -e "$1" ] || fail "$1 is still there"; }
# WINE_RUN PROGRAM ARGUMENT...: the program's output, without Wine's CR. It
# goes through a file, not a pipe: Wine's background processes (wineserver,
# services.exe) inherit the program's standard output and outlive it, so a
# reader of a pipe would wait for them to end.
wine_out() {
  local out
  out=$(mktemp)
  "$@" >"$out" 2>/dev/null || true
  tr -d '\r' <"$out"
  rm -f "$out"
}
# wine_drive_c PREFIX, windows_path DRIVE_C HOST_PATH, host_path DRIVE_C WINDOWS_PATH
# shellcheck source=../../packaging/wine-paths.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../packaging/wine-paths.sh"
# PREFIX: the Program Files folder as the prefix's programs name it
# (%ProgramFiles%). Wine sets that from the ProgramFilesDir value of
# HKLM\Software\Microsoft\Windows\CurrentVersion, which wineboot wrote to the
# prefix's system.reg when it made the prefix: read there, it costs no Wine
# start (cmd /c echo %ProgramFiles% would).
program_files_dir() {
  local found
  found=$(tr -d '\r' <"$1/system.reg" | awk '
    /^\[/ { in_key = ($1 == "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion]"); next }
    in_key && sub(/^"ProgramFilesDir"="/, "") { sub(/"$/, ""); print; exit }' | sed 's/\\\\/\\/g')
  [ -n "$found" ] || { echo "$1/system.reg names no ProgramFilesDir" >&2; return 1; }
  echo "$found"
}
# RECORD: what was run, one line per run: its arguments, then its folder.
tool_calls() {
  [ -f "$1" ] || return 0
  tr -d '\r' <"$1" | awk '
    /^run$/ { if (line != "") print line; line = "" ; next }
    /^arg=/ { line = line substr($0, 5) " "; next }
    /^cwd=/ { line = line "in " substr($0, 5); next }
    END { if (line != "") print line }'
}
# INSTALL: the lines of the log beside the product without the "Start logging: " lines.
log_lines() { tr -d '\r' <"$1/Lumedrin.log" | grep -v '^Start logging: '; }
# DRIVE_C INSTALL: every Lumedrin.log in the prefix, but the one beside the product
# and those in the sandboxes of the GoogleTest tests that share the prefix
# (TempDir's lumedrin-test-*, which one that ended early may leave behind).
stray_logs() {
  find "$1" -name Lumedrin.log ! -path "$2/Lumedrin.log" ! -path '*/Temp/lumedrin-test-*'
}
# RUNTIME_DIR LIBRARY_DIR: a register run's lines (asked for its status) that
# registers the product's library.
register_lines() {
  local newest="$2\\Vellicor_2026.dll"
  printf '%s\n' "" "Registering" "Set current dir: $1" "Read curve fit dir: $2\\" \
    "Get latest curvefit dll: $newest" "Call registering:  \"$newest\"" \
    "ShellExecuteExW result: succeded" "Exit status: 0"
}
# RUNTIME_DIR LIBRARY_DIR: a retire run's lines up to its search.
unregister_head() {
  printf '%s\n' "" "Unregistering" "Set current dir: $1" "Read curve fit dir: $2\\" \
    "Get all old curvefit dlls."
}
# LIBRARY [DATE]: what an earlier version left: an older library, last
# written at DATE (by default long before the new library was built), and the
# runtime folder.
lay_out_earlier_version() {
  mkdir -p "$1/Vellicor_mcr/bin"
  echo "runtime data" >"$1/Vellicor_mcr/bin/runtime.dat"
  echo "Vellicor curve-fitting library, 2019" >"$1/Vellicor_2019.dll"
  touch -d "${2:-2019-03-01 10:00}" "$1/Vellicor_2019.dll"
}
# A date after the one the new library carries from its maker
# (packaging/product-files.sh), and before any setup runs.
later_than_the_new_library="2025-06-01 10:00"
# RECORD: how each run found its console window (the stand-in records it
# under STANDIN_CONSOLE): shown, hidden or none, one line a run.
console_windows() { tr -d '\r' <"$1" | sed -n 's/^console=//p'; }
# LIBRARY_DIR: what an upgrade over that earlier version asks of the tool.
upgrade_tool_calls() {
  printf '%s\n' "$1\\Vellicor_2026.dll in $1" "/u $1\\Vellicor_2019.dll in $1"
}
# LIBRARY_DIR: what removing the product asks of the tool: to unregister the
# installed library, as the retire run asks it for an older one.
unregister_installed_call() { echo "/u $1\\Vellicor_2026.dll in $1"; }
# RECORD: whether the tool's last run found the file named by STANDIN_HOLD
# there to hold ("yes"), that is, was asked before the file was deleted.
tool_found_held_file() { tr -d '\r' <"$1" | sed -n 's/^held=//p' | tail -n 1; }
# LIBRARY: the older library left read-only, as a user or an old setup may
# leave it. Lumedrin never schedules a read-only file for deletion at the next
# restart (its owner protected it): the retire run ends with 5. Wine takes a
# file without write permission as FILE_ATTRIBUTE_READONLY.
make_older_library_read_only() { chmod a-w "$1/Vellicor_2019.dll"; }
# LIBRARY_DIR [HOW]: how the retire run of an upgrade goes after its head, but
# its status line: the older library unregistered and deleted (HOW "in use":
# left to the next restart; "read-only": left), the runtime folder removed.
retire_lines() {
  local older="$1\\Vellicor_2019.dll"
  printf '%s\n' "File: $older" "Call unregistering:  /u \"$older\"" "ShellExecuteExW result: succeded"
  case ${2:-} in
    "in use") printf '%s\n' "ERROR deleting file: $older" "File $older will be deleted at the next restart" ;;
    read-only) echo "ERROR deleting file: $older" ;;
    *) echo "File $older deleted" ;;
  esac
  echo "Directory $1\\Vellicor_mcr deleted"
}
# WINE_RUN DRIVE_C BUILD WORK HOST_FILE: another program holds the file open
# without delete sharing, as an application of the product may during an
# upgrade, until release_file WORK. The holder is the stand-in tool told by
# STANDIN_HOLD: it opens the file before it writes its record, so once the
# record says "held=yes" the file is held; it lets go when STANDIN_STOP's
# file appears.
hold_file() {
  local said=$4/holder.txt
  STANDIN_HOLD=$(windows_path "$2" "$5") STANDIN_RECORD=$(windows_path "$2" "$said") \
    STANDIN_STOP=$(windows_path "$2" "$4/release") STANDIN_SLEEP_MS=300000 \
    "$1" "$(windows_path "$2" "$3/standin.exe")" >/dev/null 2>&1 &
  echo $! >"$4/holder.pid"
  for _ in $(seq 300); do
    grep -q '^held=' "$said" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^held=yes' "$said" 2>/dev/null || fail "the stand-in could not hold $5"
}
# WORK: lets go of what hold_file holds, and waits for its holder to end.
release_file() {
  [ -f "$1/holder.pid" ] || return 0
  local holder
  holder=$(cat "$1/holder.pid")
  rm -f "$1/holder.pid"
  touch "$1/release"
  wait "$holder" || true
}
