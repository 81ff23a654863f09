#!/bin/bash
# Sets up the machine, builds every preset with warnings as errors, and runs
# the whole test suite natively (plain and with sanitizers) and as the Windows
# build under Wine; then fuzzes briefly, checks the shipped exe, runs one
# demonstration under valgrind, and lints.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
export LANG=C.UTF-8 LC_ALL=C.UTF-8
jobs=$(nproc)

winpreset=$(bash scripts/windows-test-preset.sh)
presets=(native native-asan win32 fuzz)
[ "$winpreset" = win32 ] || presets+=("$winpreset")
for preset in "${presets[@]}"; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs" >build-"$preset".log 2>&1 ||
    { cat build-"$preset".log; exit 1; }
done
rm -f build-*.log

stop_wine() { [ -x "build/$winpreset/wine-stop.sh" ] && "build/$winpreset/wine-stop.sh"; return 0; }
trap stop_wine EXIT

status=0
step() {
  echo "== $1"
  shift
  "$@" </dev/null || { echo "FAILED: $*"; status=1; }
}

step "tests, native" ctest --preset native -j"$jobs"
step "tests, native with AddressSanitizer and UndefinedBehaviorSanitizer" \
  ctest --preset native-asan -j"$jobs"
if [ "$winpreset" != win32 ]; then
  echo "note: this kernel cannot run 32-bit programs, so 32-bit Wine cannot start;"
  echo "      the Windows tests run on the 64-bit build of the same sources under 64-bit Wine."
fi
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

[ $status -eq 0 ] && echo "all checks passed" || echo "some checks FAILED"
exit $status
