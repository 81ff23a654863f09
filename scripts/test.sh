#!/bin/bash
# Sets up the machine, builds every preset with warnings as errors, and runs
# the whole test suite natively (plain and with sanitizers) and as the Windows
# build under Wine; then fuzzes briefly, checks the shipped exe, runs one
# demonstration under valgrind, and lints. Each step says when it starts and
# how long it took; the summary lists the skipped tests with their reasons.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
start=$SECONDS

bash scripts/setup.sh
export LANG=C.UTF-8 LC_ALL=C.UTF-8
jobs=$(nproc)
mkdir -p build

winpreset=$(bash scripts/windows-test-preset.sh)
presets=(native native-asan win32 fuzz)
[ "$winpreset" = win32 ] || presets+=("$winpreset")
build() {
  local log=build/build-$1.log
  { cmake --preset "$1" && cmake --build --preset "$1" -j"$jobs"; } >"$log" 2>&1 ||
    { tail -n 80 "$log"; return 1; }
}
for preset in "${presets[@]}"; do
  step_run "build $preset (log: build/build-$preset.log)" build "$preset"
done

stop_wine() { [ -x "build/$winpreset/wine-stop.sh" ] && "build/$winpreset/wine-stop.sh"; return 0; }
trap stop_wine EXIT

status=0
step() { step_run "$@" || status=1; }

step "tests, native" ctest --preset native -j"$jobs"
step "tests, native with AddressSanitizer and UndefinedBehaviorSanitizer" \
  ctest --preset native-asan -j"$jobs"
bash scripts/windows-test-preset.sh --explain | sed 's/^/note: /'
# One at a time: the Windows tests share the prefix's registry and Program Files.
step "tests, Windows build under Wine ($winpreset)" ctest --preset "$winpreset"
stop_wine

step "fuzzing, bounded" bash scripts/fuzz.sh 30
step "shipped exe" bash scripts/check-exe.sh build/win32/Lumedrin.exe
step "valgrind memcheck on a register and an unregister run" bash -c '
  LUMEDRIN_RUNNER="valgrind -q --error-exitcode=9 --leak-check=full --errors-for-leak-kinds=definite" \
    bash scripts/demo.sh >build/memcheck.log 2>&1
  grep -c "exit status 0" build/memcheck.log | grep -qx 2 || { cat build/memcheck.log; exit 1; }'
step "lint" bash scripts/lint.sh

# CTest lists the tests that did not run in LastTestsDisabled.log; a test that
# skipped itself says why in its output (GTEST_SKIP's message, after the line
# "<file>:<line>: Skipped"), which CTest keeps in LastTest.log.
skipped() {
  local dir=build/$1/Testing/Temporary
  [ -s "$dir/LastTestsDisabled.log" ] || return 0
  tr -d '\r' <"$dir/LastTest.log" | awk -v build="$1" '
    FNR == NR && /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); test = $0; next }
    FNR == NR && /: Skipped$/ { reading = 1; next }
    FNR == NR && reading && /^\[  SKIPPED \]/ { reading = 0; next }
    FNR == NR && reading { text = reason[test]; reason[test] = (text == "" ? $0 : text " " $0); next }
    FNR == NR { next }
    { sub(/^[0-9]+:/, "")
      printf "  %-12s %s: %s\n", build, $0, ($0 in reason ? reason[$0] : "did not run (no reason in its output)") }
  ' - "$dir/LastTestsDisabled.log"
}
echo
echo "== skipped tests, with their reasons"
list=$(for preset in native native-asan "$winpreset"; do skipped "$preset"; done)
echo "${list:-  none}"

echo
if [ $status -eq 0 ]; then
  echo "all checks passed in $(duration $((SECONDS - start)))"
else
  echo "some checks FAILED (after $(duration $((SECONDS - start))))"
fi
exit $status
