#!/bin/bash
# Demonstration of a setup that runs Lumedrin (bash scripts/demo.sh --setup):
# builds the example product's MSI (packaging/msi) from the Windows build that
# Wine runs here, lays out what an earlier version left (an older library file
# and its runtime folder), installs the product with Wine's msiexec and shows
# msiexec's exit status, the log beside the product, what the registration tool
# was asked to do and what is left; then removes the product.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

source scripts/steps.sh

bash scripts/setup.sh test
mode=$(bash scripts/windows-test-preset.sh)
echo "demo: a small product's setup (packaging/msi) that runs Lumedrin, installed by Wine's msiexec."
bash scripts/windows-test-preset.sh --explain | sed 's/^/demo: /'
export LANG=C.UTF-8 LC_ALL=C.UTF-8

mkdir -p build
build_log=build/build-$mode.log
build() {
  { cmake --preset "$mode" && cmake --build --preset "$mode" -j"$(nproc)" --target lumedrin standin &&
    bash packaging/msi/build.sh "build/$mode" "build/$mode/QuarvelDemo.msi"; } >"$build_log" 2>&1 ||
    { tail -n 40 "$build_log"; return 1; }
}
step_run "build $mode and the MSI (log: $build_log)" build

wine=build/$mode/wine-run.sh
# The prefix's paths as Wine names them. The output goes through a file, not a
# pipe: Wine's background processes (wineserver, services.exe) inherit the
# program's standard output and outlive it, so a reader of a pipe would wait
# for them to end.
ask_wine() {
  local out
  out=$(mktemp)
  "$wine" "$@" </dev/null >"$out" 2>/dev/null || true
  tr -d '\r' <"$out"
  rm -f "$out"
}
if [ -f "build/$mode/wineprefix/.lumedrin-ready" ]; then
  drive_c=$(ask_wine winepath -u 'C:\')
else
  first_start() { drive_c=$(ask_wine winepath -u 'C:\'); }
  step_run "Wine's first start: making its prefix in build/$mode/wineprefix" first_start
fi
msi=$(ask_wine winepath -w "$root/build/$mode/QuarvelDemo.msi")
record=$root/build/demo-setup-tool-calls.txt
rm -f "$record"
export STANDIN_RECORD
STANDIN_RECORD=$(ask_wine winepath -w "$record")
program_files_dir=$(ask_wine cmd /c 'echo %ProgramFiles%')
program_files=$drive_c${program_files_dir#C:\\}
product=$program_files/Corvanta/Quarvel
msiexec() { # /i or /x: prints msiexec's exit status
  local status=0
  "$wine" msiexec "$1" "$msi" /qn </dev/null >/dev/null 2>&1 || status=$?
  echo "$status"
}
show() { # FOLDER: every file and folder below it
  (cd "$1" && find . -mindepth 1 | sort | sed 's|^\./|  |')
}

# The prefix is the Windows tests' too: the product goes again when the demonstration ends.
forget_product() {
  msiexec /x >/dev/null
  rm -rf "$program_files/Corvanta"
  "build/$mode/wine-stop.sh"
}
trap forget_product EXIT
forget_product
# A product left from before asks the tool at its removal: that is not this demonstration's.
rm -f "$record"

echo "demo: an earlier version left an older library file and the library's runtime folder;"
echo "demo: the runtime's own folder is in place, as its own setup would have left it."
mkdir -p "$program_files/MathWorks/MATLAB Component Runtime/v72/runtime/win32"
mkdir -p "$product/CurveFit/Vellicor_mcr/bin"
echo "runtime data" >"$product/CurveFit/Vellicor_mcr/bin/runtime.dat"
echo "Vellicor curve-fitting library, 2019" >"$product/CurveFit/Vellicor_2019.dll"
touch -d "2019-03-01 10:00" "$product/CurveFit/Vellicor_2019.dll"

echo
echo "== C:\\Program Files\\Corvanta\\Quarvel before"
show "$product"
echo
echo "== msiexec /i QuarvelDemo.msi /qn: exit status $(msiexec /i)"
echo
echo "== Lumedrin.log, beside the product in C:\\Program Files\\Corvanta\\Quarvel"
tr -d '\r' <"$product/Lumedrin.log"
echo
echo "== What the registration tool was asked to do"
tr -d '\r' <"$record"
echo
echo "== C:\\Program Files\\Corvanta\\Quarvel after"
show "$product"
echo
asked=$(wc -l <"$record")
echo "== msiexec /x QuarvelDemo.msi /qn: exit status $(msiexec /x)"
echo "== What the registration tool was asked to do at the removal (unregister the installed library)"
tr -d '\r' <"$record" | tail -n +$((asked + 1))
echo
echo "== left after the removal (the log is not the setup's file)"
show "$product"
