#!/bin/bash
# Demonstration: lays out a sandbox with three library files of different ages,
# the library's runtime folder, a stand-in registration tool and the product's
# registry setting; then runs a register run and an unregister run and shows
# the log, what the tool was asked to do, and what is left.
#   bash scripts/demo.sh          the Linux build
#   bash scripts/demo.sh --wine   the Windows build under Wine
#   bash scripts/demo.sh --setup  a product's setup that runs it (scripts/demo-setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = --setup ] && exec bash scripts/demo-setup.sh
root=$(pwd)

source scripts/steps.sh

if [ "${1:-}" = --wine ]; then
  bash scripts/setup.sh wine
  mode=$(bash scripts/windows-test-preset.sh)
  echo "demo: the Windows build under Wine, with a stand-in registration tool."
  bash scripts/windows-test-preset.sh --explain | sed 's/^/demo: /'
else
  bash scripts/setup.sh native
  mode=native
  echo "demo: the Linux build (build/native/lumedrin), with a stand-in registration tool;"
  echo "demo: bash scripts/demo.sh --wine shows the Windows build under Wine."
fi
export LANG=C.UTF-8 LC_ALL=C.UTF-8

mkdir -p build
build_log=build/build-$mode.log
# Under Wine, also what its runner needs (the keeper program).
targets=(lumedrin standin)
[ "$mode" = native ] || targets+=(wine_run)
build() {
  { cmake --preset "$mode" && cmake --build --preset "$mode" -j"$(nproc)" --target "${targets[@]}"; } \
    >"$build_log" 2>&1 || { tail -n 40 "$build_log"; return 1; }
}
step_run "build $mode (log: $build_log)" build
echo "demo: in a sandbox (build/demo-$mode): three library files of different ages, the"
echo "demo: library's runtime folder, the stand-in tool as mwregsvr.exe and the product's"
echo "demo: registry setting; then a register run and an unregister run."

sandbox=$root/build/demo-$mode
rm -rf "$sandbox"
mkdir -p "$sandbox/start"
library=$sandbox/Quarvel/CurveFit
mkdir -p "$library/Vellicor_mcr/bin"
echo "runtime data" >"$library/Vellicor_mcr/bin/runtime.dat"
for entry in "Vellicor_2019.dll 2019-03-01 10:00" "Vellicor_2022.dll 2022-07-15 09:30" \
             "Vellicor_2025.dll 2025-11-20 16:45"; do
  read -r name day time <<<"$entry"
  echo "library $name" >"$library/$name"
  touch -d "$day $time" "$library/$name"
done
record=$sandbox/tool-calls.txt
export STANDIN_RECORD=$record

if [ "$mode" = native ]; then
  cp build/native/standin "$library/mwregsvr.exe"
  export ProgramFiles=$sandbox/Program\ Files
  mkdir -p "$ProgramFiles/MathWorks/MATLAB Component Runtime/v72/runtime/win32"
  export LUMEDRIN_REGISTRY=$sandbox/settings.reg
  printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta\\Quarvel\\1\\EvalApp]\r\n"CurveFitDir"="%s"\r\n' \
    "$library" >"$LUMEDRIN_REGISTRY"
  # LUMEDRIN_RUNNER may name a tool to run the program under, such as valgrind.
  run() { (cd "$sandbox/start" && ${LUMEDRIN_RUNNER:-} "$root/build/native/lumedrin" "$@"); }
else
  cp "build/$mode/standin.exe" "$library/mwregsvr.exe"
  wine=build/$mode/wine-run.sh
  # The prefix is the Windows tests' too: the product's key goes again when the demonstration ends.
  forget_product() {
    "$wine" reg delete 'HKLM\SOFTWARE\Corvanta' /f </dev/null >/dev/null 2>&1 || true
    "build/$mode/wine-stop.sh"
  }
  trap forget_product EXIT
  winlib="Z:${library//\//\\}"
  export STANDIN_RECORD="Z:${record//\//\\}"
  set_library_folder() {
    "$wine" reg add 'HKLM\SOFTWARE\Corvanta\Quarvel\1\EvalApp' /v CurveFitDir /t REG_SZ \
      /d "$winlib" /f </dev/null >/dev/null 2>&1
  }
  if [ -f "build/$mode/wineprefix/.lumedrin-ready" ]; then
    set_library_folder
  else
    step_run "Wine's first start: making its prefix in build/$mode/wineprefix" set_library_folder
  fi
  mkdir -p "build/$mode/wineprefix/drive_c/Program Files/MathWorks/MATLAB Component Runtime/v72/runtime/win32"
  run() { (cd "$sandbox/start" && "$root/$wine" "$root/build/$mode/Lumedrin.exe" "$@" </dev/null); }
fi

echo "== Library folder before: $library"
ls -l --time-style=+%Y-%m-%d "$library" | tail -n +2
echo
echo "== Register run (no argument): exit status $(run; echo $?)"
echo "== Unregister run (/u): exit status $(run /u; echo $?)"
echo
echo "== Lumedrin.log"
tr -d '\r' <"$sandbox/start/Lumedrin.log"
echo
echo "== What the registration tool was asked to do"
cat "$record"
echo
echo "== Library folder after"
ls -l --time-style=+%Y-%m-%d "$library" | tail -n +2
