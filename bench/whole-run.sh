#!/bin/bash
# Whole runs of the Linux build, measured as a user meets them:
#  - register runs beside their floor (bench/floor.c: a plain C program that
#    does only what any run must), taken in turn, on a 10 KB and a 10 MB log,
#    with a program that does nothing as the tool (bench/tool.c), so that the
#    tool's own start hides nothing; and both runs' system calls (strace -c);
#  - unregister runs over 100, 1,000 and 10,000 library files;
#  - the peak memory of a run on a 100 MB log.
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
mkdir -p "$sandbox/start" "$sandbox/floor" "$library" \
  "$sandbox/pf/MathWorks/MATLAB Component Runtime/v72/runtime/win32"
cp "$bin/empty_tool" "$library/mwregsvr.exe"
runtime="$sandbox/pf/MathWorks/MATLAB Component Runtime/v72/runtime/win32"
echo x >"$library/Vellicor1.dll"
printf 'REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta\\Quarvel\\1\\EvalApp]\n"CurveFitDir"="%s"\n' \
  "$library" >"$sandbox/settings.reg"
export ProgramFiles=$sandbox/pf LUMEDRIN_REGISTRY=$sandbox/settings.reg

# A log of about $1 bytes in the written form.
make_log() {
  local block=$sandbox/block
  for _ in $(seq 200); do
    printf '\r\nStart logging: 12/16/26 05:00:00\r\nRegistering\r\nSet current dir: %s\r\n' \
      "$ProgramFiles"
  done >"$block"
  : >"$2"
  while [ "$(stat -c %s "$2")" -lt "$1" ]; do cat "$block" >>"$2"; done
}

now_us() { echo $(( ${EPOCHREALTIME/./} )); }

# Register runs and floor runs in turn; prints the two means in ms and their ratio.
in_turn() {
  local run_us=0 floor_us=0 t0 t1 t2
  # No subshell or command substitution inside the timed part: each would fork.
  for _ in $(seq "$runs"); do
    cd "$sandbox/start"
    t0=${EPOCHREALTIME/./}
    "$bin/lumedrin"
    t1=${EPOCHREALTIME/./}
    cd "$sandbox/floor"
    "$bin/floor_run" "$LUMEDRIN_REGISTRY" "$library" "$runtime"
    t2=${EPOCHREALTIME/./}
    run_us=$((run_us + t1 - t0))
    floor_us=$((floor_us + t2 - t1))
  done
  echo "$(echo "scale=3; $run_us / $runs / 1000" | bc) ms a run, floor $(echo "scale=3; $floor_us / $runs / 1000" | bc) ms: $(echo "scale=2; $run_us / $floor_us" | bc) x"
}

for size in 10240 10485760; do
  make_log "$size" "$sandbox/start/Lumedrin.log"
  cp "$sandbox/start/Lumedrin.log" "$sandbox/floor/Lumedrin.log"
  echo "register run, $((size / 1024)) KB log: $(in_turn)"
done

# The system calls of the run's own process (the tool's are left out), by strace -c.
calls() { strace -c -o "$sandbox/calls" "$@" >/dev/null && awk '$NF == "total" { print $4 }' "$sandbox/calls"; }
if command -v strace >/dev/null; then
  run_calls=$(cd "$sandbox/start" && calls "$bin/lumedrin")
  floor_calls=$(cd "$sandbox/floor" && calls "$bin/floor_run" "$LUMEDRIN_REGISTRY" "$library" "$runtime")
  echo "system calls of a register run: $run_calls, floor $floor_calls:" \
    "$(echo "scale=2; $run_calls / $floor_calls" | bc) x"
else
  echo "system calls: strace is missing (bash scripts/setup.sh check)"
fi

rm -f "$library"/Vellicor*.dll
cp "$bin/standin" "$library/mwregsvr.exe"
for count in 100 1000 10000; do
  rm -f "$sandbox/start/Lumedrin.log"
  for i in $(seq "$count"); do echo x >"$library/Vellicor$i.dll"; done
  touch -d '2030-01-01' "$library/Vellicor$count.dll"
  t0=$(now_us)
  (cd "$sandbox/start" && "$bin/lumedrin" /u)
  t1=$(now_us)
  left=$(find "$library" -name 'Vellicor*.dll' | wc -l)
  echo "unregister run, $count library files: $(echo "scale=1; ($t1 - $t0) / 1000" | bc) ms," \
    "$(echo "scale=3; ($t1 - $t0) / $count / 1000" | bc) ms a file ($left left)"
  rm -f "$library"/Vellicor*.dll
done

echo x >"$library/Vellicor1.dll"
make_log $((100 * 1024 * 1024)) "$sandbox/start/Lumedrin.log"
peak_kb=$(cd "$sandbox/start" && /usr/bin/time -f %M "$bin/lumedrin" 2>&1 >/dev/null | tail -1)
empty=$(mktemp -d "$sandbox/empty-XXXXXX")
base_kb=$(cd "$empty" && /usr/bin/time -f %M "$bin/lumedrin" 2>&1 >/dev/null | tail -1)
echo "peak memory, 100 MB log: $peak_kb KiB (the same run on a new log: $base_kb KiB)"
