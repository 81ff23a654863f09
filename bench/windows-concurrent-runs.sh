#!/bin/bash
# Runs at the same time on the shipped program, the PE32 Lumedrin.exe, under
# 32-bit Wine, where appends through FILE_APPEND_DATA are not atomic and only
# the log's lock keeps lines whole: rounds of eight register runs started at
# once, each starting the stand-in tool, all into one log with a history.
# Counts the lines lost or torn: every run's section must be there line by
# line, and the history byte for byte. Not part of the timed suite.
#   bash bench/windows-concurrent-runs.sh [rounds [runs]]   (30 rounds of 8)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
rounds=${1:-30}
runs=${2:-8}
build=build/win32

if [ "$(bash scripts/windows-test-preset.sh)" != win32 ]; then
  bash scripts/windows-test-preset.sh --explain >&2
  echo "The figure is the 32-bit product's, which cannot run here." >&2
  exit 1
fi
cmake --preset win32 >/dev/null
cmake --build "$build" --target lumedrin standin wine_run -j2 >/dev/null
exe=$root/$build/Lumedrin.exe
wine=$root/$build/wine-run.sh

export LUMEDRIN_WINE_PREFIX=$root/$build/concurrent-runs-wineprefix
sandbox=$(mktemp -d /tmp/lumedrin-concurrent-XXXXXX)
finish() {
  "$root/$build/wine-stop.sh"
  rm -rf "$sandbox"
}
trap finish EXIT
# shellcheck source=packaging/wine-paths.sh
source packaging/wine-paths.sh

if [ ! -f "$LUMEDRIN_WINE_PREFIX/.lumedrin-ready" ]; then
  echo "making the Wine prefix $build/concurrent-runs-wineprefix (once)"
fi
drive_c=$(wine_drive_c "$("$wine" --prefix)")
library=$sandbox/lib
mkdir -p "$library" "$sandbox/start"
cp "$root/$build/standin.exe" "$library/mwregsvr.exe"
echo x >"$library/Vellicor1.dll"
"$wine" reg add 'HKLM\SOFTWARE\Corvanta\Quarvel\1\EvalApp' /v CurveFitDir /t REG_SZ \
  /d "$(windows_path "$drive_c" "$library")" /f </dev/null >/dev/null 2>&1

log=$sandbox/start/Lumedrin.log
for i in $(seq 2000); do printf '\r\nStart logging: run %d\r\nRegistering\r\n' "$i"; done >"$log"
cp "$log" "$sandbox/history"
history_size=$(stat -c %s "$log")

start=$(date +%s.%N)
for round in $(seq "$rounds"); do
  for run in $(seq "$runs"); do
    (cd "$sandbox/start" && "$wine" "$exe" </dev/null >/dev/null 2>&1) &
  done
  wait
done
end=$(date +%s.%N)

# A register run's section: its blank line, "Start logging: ", and six lines.
if ! cmp -s -n "$history_size" "$log" "$sandbox/history"; then
  echo "the history changed" >&2
  exit 1
fi
tail -c +"$((history_size + 1))" "$log" | tr -d '\r' >"$sandbox/added"
awk -v r="$rounds" -v n="$runs" -v s="$start" -v e="$end" \
  'BEGIN { printf "%d rounds of %d runs at once in %.0f s\n", r, n, e - s }'
expected_sections=$((rounds * runs))
# The folder goes through the environment: awk -v would read its backslashes as escapes.
LIBRARY="$(windows_path "$drive_c" "$library")\\" awk -v sections="$expected_sections" '
  BEGIN {
    library = ENVIRON["LIBRARY"]
    known["Registering"]; known["Set current dir: C:\\Program Files\\MathWorks\\MATLAB Component Runtime\\v72\\runtime\\win32"]
    known["Read curve fit dir: " library]; known["Get latest curvefit dll: " library "Vellicor1.dll"]
    known["Call registering:  \"" library "Vellicor1.dll\""]; known["ShellExecuteExW result: succeded"]
  }
  $0 == "" { blank++; next }
  /^Start logging: / { started++; next }
  $0 in known { count[$0]++; next }
  { torn++; print "a torn or foreign line: " $0 > "/dev/stderr" }
  END {
    lost = 0
    for (line in known) lost += sections - count[line]
    lost += sections - blank; lost += sections - started
    printf "%d sections expected; lines lost: %d; lines torn or foreign: %d\n", sections, lost, torn + 0
    exit (lost != 0 || torn != 0)
  }' "$sandbox/added"
