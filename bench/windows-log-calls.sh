#!/bin/bash
# The calls the shipped program, the PE32 Lumedrin.exe, makes for its log,
# counted per log line in Wine's relay trace: the calls from its own image,
# on its main thread (bench/log-calls.awk says which count as the log's).
#  - a register run that finds no library (5 log lines), into a new log;
#  - an unregister run over older library files and their runtime folder,
#    into a log that has a history;
#  - whole runs beside their floor (bench/floor-win32.c: a plain C program
#    that does only what any run must): every file-system call of Lumedrin.exe
#    and of the floor, for a register run that starts the tool and for an
#    unregister run over the older files and the runtime folder.
# Each runs once under 32-bit Wine (natively or through qemu-user, as the
# Windows tests do), in a prefix of its own inside the build folder, made on
# the first run, with Wine's relay trace of the calls from Lumedrin.exe.
#   bash bench/windows-log-calls.sh [older files [build folder]]
#       (5 older files; build/win32, configured and built if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
older=${1:-5}
build=${2:-build/win32}

if [ "$build" = build/win32 ]; then
  if [ "$(bash scripts/windows-test-preset.sh)" != win32 ]; then
    bash scripts/windows-test-preset.sh --explain >&2
    echo "The figure is the 32-bit product's, which cannot run here." >&2
    exit 1
  fi
  cmake --preset win32 >/dev/null
fi
cmake --build "$build" --target lumedrin standin wine_run -j2 >/dev/null
exe=$root/$build/Lumedrin.exe
floor=$root/$build/floor.exe
i686-w64-mingw32-gcc -O2 -municode -Wall -Wextra -Werror -o "$floor" bench/floor-win32.c -lshell32
wine=$root/$build/wine-run.sh
route=$(sed -n 's/^if \[ "\([a-z]*\)" = qemu \]; then$/\1/p' "$wine" | head -n 1)
image_size=$(i686-w64-mingw32-objdump -p "$exe" | awk '$1 == "SizeOfImage" { print $2 }')

export LUMEDRIN_WINE_PREFIX=$root/$build/log-calls-wineprefix
sandbox=$(mktemp -d /tmp/lumedrin-logcalls-XXXXXX)
finish() {
  "$root/$build/wine-stop.sh"
  rm -rf "$sandbox"
}
trap finish EXIT
# LUMEDRIN_KEEP_TRACES=folder: the two runs' relay traces are copied there.
keep_traces() { [ -z "${LUMEDRIN_KEEP_TRACES:-}" ] || cp "$sandbox"/*.trace "$LUMEDRIN_KEEP_TRACES"/; }
# shellcheck source=packaging/wine-paths.sh
source packaging/wine-paths.sh

# The first call makes the prefix and starts its server and services, never
# traced. Only calls from Lumedrin.exe are traced: the tool it starts, and the
# console and shell programs Wine starts for it, would write hundreds of megabytes.
if [ ! -f "$LUMEDRIN_WINE_PREFIX/.lumedrin-ready" ]; then
  echo "making the Wine prefix $build/log-calls-wineprefix (once)"
fi
drive_c=$(wine_drive_c "$("$wine" --prefix)")
"$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayFromInclude /t REG_SZ /d 'Lumedrin.exe;floor.exe' /f \
  </dev/null >/dev/null 2>&1
# Wine's own exclusion list, when there is one, overrides the inclusion.
"$wine" reg delete 'HKCU\Software\Wine\Debug' /v RelayFromExclude /f </dev/null >/dev/null 2>&1 || true
mkdir -p "$drive_c/Program Files/MathWorks/MATLAB Component Runtime/v72/runtime/win32"
library=$sandbox/lib
mkdir -p "$library" "$sandbox/register" "$sandbox/unregister"
cp "$root/$build/standin.exe" "$library/mwregsvr.exe"
"$wine" reg add 'HKLM\SOFTWARE\Corvanta\Quarvel\1\EvalApp' /v CurveFitDir /t REG_SZ \
  /d "$(windows_path "$drive_c" "$library")" /f </dev/null >/dev/null 2>&1
# The older library files (a day apart), the newest, and the runtime folder.
libraries() {
  for i in $(seq "$older"); do
    echo x >"$library/Vellicor$i.dll"
    touch -d "2020-01-01 + $i days" "$library/Vellicor$i.dll"
  done
  echo x >"$library/Vellicor$((older + 1)).dll"
  mkdir -p "$library/Vellicor_mcr/bin"
  echo x >"$library/Vellicor_mcr/bin/runtime.dll"
}

# traced_run NAME ARGUMENT...: runs Lumedrin.exe in $sandbox/NAME with the
# relay trace, and prints its counts (log-calls.awk's "key value" lines).
traced_run() {
  local name=$1 status=0 before=0
  shift
  [ -f "$sandbox/$name/Lumedrin.log" ] && before=$(tr -cd '\n' <"$sandbox/$name/Lumedrin.log" | wc -c)
  (cd "$sandbox/$name" && LUMEDRIN_WINEDEBUG=+pid,+relay,+loaddll "$wine" "$exe" "$@" \
    </dev/null >"$sandbox/$name.out" 2>"$sandbox/$name.trace") || status=$?
  if [ $status -ne 0 ]; then
    echo "the $name run ended with status $status:" >&2
    grep -v ':Call \|:Ret \|:trace:' "$sandbox/$name.trace" | tail -n 20 >&2
    return 1
  fi
  LOG_PATH="$(windows_path "$drive_c" "$sandbox/$name")\\Lumedrin.log" \
    awk -v image=Lumedrin.exe -v size="$image_size" -f bench/log-calls.awk "$sandbox/$name.trace"
  # A section opens with a blank line and its first line in one write; every
  # later line is a write of its own.
  local ends
  ends=$(tr -cd '\n' <"$sandbox/$name/Lumedrin.log" | wc -c)
  echo "log_lines $((ends - before - 2))"
}

# summary TITLE COUNTS: the counts as a few lines for a reader.
summary() {
  awk -v title="$1" '
    { key = $1; sub(/^[^ ]+ ?/, ""); value[key] = $0 }
    function calls(n) { return n == 1 ? "1 call" : n " calls" }
    END {
      if (value["error"] != "") { print title ": " value["error"]; exit 1 }
      lines = value["lines"]
      if (lines != value["log_lines"]) {
        printf "%s: %d writes to the log traced, but the log has %d lines\n", title, lines, value["log_lines"]
        exit 1
      }
      printf "%s: %d log lines\n", title, lines
      printf "  the log'"'"'s file-system calls: the first line (the open) %d, each later line %.1f", value["first_line"], value["later_line"]
      if (value["later_line_min"] != value["later_line_max"])
        printf " (%d to %d)", value["later_line_min"], value["later_line_max"]
      printf ", after the last line %d\n", value["after_last_line"]
      print "    the first line: " value["first_line_calls"]
      print "    a later line:   " value["later_line_calls"]
      if (value["after_last_line"] > 0) print "    after the last:  " value["after_last_line_calls"]
      printf "  text conversions: the first line %d, a later line %.1f; comparisons naming the log: %d, %.1f\n",
        value["first_line_conversions"], value["later_line_conversions"],
        value["first_line_comparisons"], value["later_line_comparisons"]
      printf "  all of Lumedrin'"'"'s own file-system calls in the run: %d, %.1f a line (text conversions %d, comparisons %d)\n",
        value["all_file_system"], value["all_file_system"] / lines, value["all_conversions"], value["all_comparisons"]
      print "    " value["all_file_system_calls"]
    }' <<<"$2"
}

echo "Lumedrin.exe ($build, PE32) under 32-bit Wine (${route:-?} route), from Wine's relay trace: the"
echo "calls from Lumedrin.exe's own image on its main thread; a line is one write to the log"
register=$(traced_run register)
summary "register run, no library file" "$register"

libraries
# This log has a history: its open reads the last byte and checks the file.
printf '\r\nStart logging: earlier\r\nRegistering\r\n' >"$sandbox/unregister/Lumedrin.log"
unregister=$(traced_run unregister /u)
summary "unregister run (/u), $older older library files" "$unregister"
keep_traces

value() { awk -v key="$1" '$1 == key { print $2 }' <<<"$2"; }
printf 'in short: a log line makes %.1f file-system calls from Lumedrin.exe (%.1f in the /u run), the first %d;\n' \
  "$(value later_line "$register")" "$(value later_line "$unregister")" "$(value first_line "$register")"
printf '          beside them %.1f text conversions and %.1f comparisons a line\n' \
  "$(value later_line_conversions "$register")" "$(value later_line_comparisons "$register")"

# whole_run NAME IMAGE ARGUMENT...: runs IMAGE (Lumedrin.exe or floor.exe) in
# $sandbox/NAME with the relay trace, and prints its own file-system calls.
whole_run() {
  local name=$1 program=$2 size
  shift 2
  size=$(i686-w64-mingw32-objdump -p "$program" | awk '$1 == "SizeOfImage" { print $2 }')
  mkdir -p "$sandbox/$name"
  (cd "$sandbox/$name" && LUMEDRIN_WINEDEBUG=+pid,+relay,+loaddll "$wine" "$program" "$@" \
    </dev/null >"$sandbox/$name.out" 2>"$sandbox/$name.trace") || {
    echo "the $name run failed" >&2
    return 1
  }
  LOG_PATH="$(windows_path "$drive_c" "$sandbox/$name")\\Lumedrin.log" \
    awk -v image="$(basename "$program")" -v size="$size" -f bench/log-calls.awk "$sandbox/$name.trace" |
    awk '$1 == "all_file_system" { total = $2 } $1 == "all_file_system_calls" { sub(/^[^ ]+ /, ""); calls = $0 }
      END { print total " (" calls ")" }'
}
ratio() { awk -v a="${1%% *}" -v b="${2%% *}" 'BEGIN { printf "%.2f", a / b }'; }
libraries
program_register=$(whole_run whole-register "$exe")
floor_register=$(whole_run floor-register "$floor")
program_unregister=$(whole_run whole-unregister "$exe" /u)
libraries
floor_unregister=$(whole_run floor-unregister "$floor" /u)
keep_traces
echo "whole runs beside their floor (bench/floor-win32.c), every file-system call from the image:"
printf '  register run (tool started): %sx the floor\n    Lumedrin.exe %s\n    floor        %s\n' \
  "$(ratio "$program_register" "$floor_register")" "$program_register" "$floor_register"
printf '  unregister run, %d older files: %sx the floor\n    Lumedrin.exe %s\n    floor        %s\n' \
  "$older" "$(ratio "$program_unregister" "$floor_unregister")" "$program_unregister" "$floor_unregister"
