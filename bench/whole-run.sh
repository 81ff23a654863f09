#!/bin/bash
# Times whole register runs against a stand-in tool that exits at once, beside
# its floor: starting that tool directly plus the run's durable log writes.
# Also the peak memory of a run whose log is already large.
#   bash bench/whole-run.sh [runs]      (uses build/bench, built if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)" >/dev/null
bin=$(pwd)/build/bench

sandbox=$(mktemp -d /tmp/lumedrin-wholerun-XXXXXX)
trap 'rm -rf "$sandbox"' EXIT
library=$sandbox/lib
mkdir -p "$sandbox/start" "$library" "$sandbox/pf/MathWorks/MATLAB Component Runtime/v72/runtime/win32"
cp "$bin/standin" "$library/mwregsvr.exe"
echo x >"$library/Vellicor1.dll"
printf 'REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta\\Quarvel\\1\\EvalApp]\n"CurveFitDir"="%s"\n' \
  "$library" >"$sandbox/settings.reg"
export ProgramFiles=$sandbox/pf LUMEDRIN_REGISTRY=$sandbox/settings.reg

seconds() { date +%s.%N; }
per_run_ms() { echo "scale=3; ($2 - $1) * 1000 / $runs" | bc; }

cd "$sandbox/start"
t0=$(seconds)
for _ in $(seq "$runs"); do rm -f Lumedrin.log; "$bin/lumedrin"; done
t1=$(seconds)
for _ in $(seq "$runs"); do "$library/mwregsvr.exe" " \"$library/Vellicor1.dll\""; done
t2=$(seconds)
mv "$library/Vellicor1.dll" "$sandbox/Vellicor1.dll.away"
for _ in $(seq "$runs"); do rm -f Lumedrin.log; "$bin/lumedrin"; done
t3=$(seconds)
mv "$sandbox/Vellicor1.dll.away" "$library/Vellicor1.dll"
run=$(per_run_ms "$t0" "$t1")
tool=$(per_run_ms "$t1" "$t2")
notool=$(per_run_ms "$t2" "$t3")
lines=$(tr -cd '\n' <Lumedrin.log | wc -c)
echo "whole register run:        $run ms (a fresh log; $lines lines, one durable write per step)"
echo "stand-in tool started:     $tool ms"
echo "run that finds no library: $notool ms (no tool start)"

# Peak memory with a log of 10 MB already in place.
head -c $((10 * 1024 * 1024)) /dev/zero | tr '\0' 'x' | fold -w 78 | sed 's/$/\r/' >Lumedrin.log
size_kb=$(( $(stat -c %s Lumedrin.log) / 1024 ))
peak_kb=$(/usr/bin/time -f %M "$bin/lumedrin" 2>&1 >/dev/null | tail -1)
empty_dir=$(mktemp -d "$sandbox/empty-XXXXXX")
base_kb=$(cd "$empty_dir" && /usr/bin/time -f %M "$bin/lumedrin" 2>&1 >/dev/null | tail -1)
echo "peak memory, 10 MB log:    $peak_kb KiB (log $size_kb KiB; the same run on an empty log: $base_kb KiB)"
echo "target: at most 3 x log + 4 MiB = $((3 * size_kb + 4096)) KiB"
