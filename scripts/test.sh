#!/bin/bash
# Sets up the machine, builds the Linux build and the Windows build that Wine
# runs here, with warnings as errors, and runs the whole test suite natively and
# under Wine, the example setups (MSI, NSIS, Inno Setup) installed by Wine included.
# Each step says when it starts and how long it took; the summary lists the
# skipped tests with their reasons. The deep checks are scripts/check.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
start=$SECONDS

bash scripts/setup.sh test
export LANG=C.UTF-8 LC_ALL=C.UTF-8
jobs=$(nproc)
mkdir -p build

winpreset=$(bash scripts/windows-test-preset.sh)
configure() {
  local preset
  for preset in native "$winpreset"; do
    cmake --preset "$preset" >"build/build-$preset.log" 2>&1 ||
      { cat "build/build-$preset.log"; return 1; }
  done
}
build() {
  local log=build/build-$1.log
  cmake --build --preset "$1" -j"$jobs" >>"$log" 2>&1 || { tail -n 80 "$log"; return 1; }
}
step_run "configure native and $winpreset" configure

# The Windows tests' Wine prefixes are made while the builds run.
boot=
stop_wine() {
  [ -n "$boot" ] && wait "$boot"
  [ -x "build/$winpreset/wine-stop.sh" ] && "build/$winpreset/wine-stop.sh"
  return 0
}
trap stop_wine EXIT
"build/$winpreset/wine-run.sh" --boot </dev/null >build/wine-boot.log 2>&1 &
boot=$!

for preset in native "$winpreset"; do
  step_run "build $preset (log: build/build-$preset.log)" build "$preset"
done
step_run "the Windows tests' Wine prefixes (log: build/wine-boot.log)" wait "$boot" ||
  tail -n 20 build/wine-boot.log
boot=

status=0
step() { step_run "$@" || status=1; }

step "tests, native" ctest --preset native -j"$jobs"
bash scripts/windows-test-preset.sh --explain | sed 's/^/note: /'
# Side by side, each test in a Wine prefix of its own (the preset's resource
# file, wine-prefixes.json, holds one per slot).
step "tests, Windows build under Wine, the example setups included ($winpreset)" \
  ctest --preset "$winpreset" -j"$jobs"
stop_wine

echo
echo "== skipped tests, with their reasons"
list=$(for preset in native "$winpreset"; do skipped "$preset"; done)
echo "${list:-  none}"
if [ $status -ne 0 ]; then
  echo
  echo "== failed tests, with what they said"
  for preset in native "$winpreset"; do failed "$preset"; done
fi

echo
if [ $status -eq 0 ]; then
  echo "all tests passed in $(duration $((SECONDS - start)))"
else
  echo "some tests FAILED (after $(duration $((SECONDS - start))))"
fi
exit $status
