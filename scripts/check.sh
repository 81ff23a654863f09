#!/bin/bash
# The deep checks, beyond the tests (scripts/test.sh): the test suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer, bounded fuzzing, a register
# and an unregister run under valgrind, the check of the shipped 32-bit exe and
# that a second build of it is the same, byte for byte, and the lint. Sets up the machine first. Each step says when it starts and how
# long it took; the summary lists the skipped tests with their reasons.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
start=$SECONDS

bash scripts/setup.sh check
export LANG=C.UTF-8 LC_ALL=C.UTF-8
jobs=$(nproc)
mkdir -p build

# build PRESET [TARGET...]: the whole preset, or only the targets named.
build() {
  local preset=$1 log=build/build-$1.log
  shift
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  { cmake --preset "$preset" && cmake --build --preset "$preset" -j"$jobs" "${targets[@]}"; } \
    >"$log" 2>&1 || { tail -n 80 "$log"; return 1; }
}

# A failed build ends the checks; a failed check lets the others run.
status=0
step() { step_run "$@" || status=1; }

step_run "build native-asan (log: build/build-native-asan.log)" build native-asan
step "tests, native with AddressSanitizer and UndefinedBehaviorSanitizer" \
  ctest --preset native-asan -j"$jobs"
step_run "build fuzz (log: build/build-fuzz.log)" build fuzz
step "fuzzing, bounded" bash scripts/fuzz.sh 30
# The product itself; its configuration also gives the lint the Windows sources' compile commands.
step_run "build win32, the shipped exe (log: build/build-win32.log)" build win32 lumedrin
step "shipped exe" bash scripts/check-exe.sh build/win32/Lumedrin.exe
step "shipped exe, the same from a second build in other folders" bash scripts/check-reproducible.sh
step "valgrind memcheck on a register and an unregister run" bash -c '
  LUMEDRIN_RUNNER="valgrind -q --error-exitcode=9 --leak-check=full --errors-for-leak-kinds=definite" \
    bash scripts/demo.sh >build/memcheck.log 2>&1
  grep -c "exit status 0" build/memcheck.log | grep -qx 2 || { cat build/memcheck.log; exit 1; }'
step "lint" bash scripts/lint.sh

echo
echo "== skipped tests, with their reasons"
list=$(skipped native-asan)
echo "${list:-  none}"
if [ $status -ne 0 ]; then
  echo
  echo "== failed tests, with what they said"
  failed native-asan
fi

echo
if [ $status -eq 0 ]; then
  echo "all checks passed in $(duration $((SECONDS - start)))"
else
  echo "some checks FAILED (after $(duration $((SECONDS - start))))"
fi
exit $status
