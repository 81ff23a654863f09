#!/bin/bash
# Sets up the machine, builds every preset with warnings as errors, and runs
# the whole test suite natively and as the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
export LANG=C.UTF-8 LC_ALL=C.UTF-8

winpreset=$(bash scripts/windows-test-preset.sh)
presets=(native win32)
[ "$winpreset" = win32 ] || presets+=("$winpreset")

for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)"
done

stop_wine() { [ -x "build/$winpreset/wine-stop.sh" ] && "build/$winpreset/wine-stop.sh"; return 0; }
trap stop_wine EXIT

status=0
ctest --preset native -j"$(nproc)" </dev/null || status=1
if [ "$winpreset" != win32 ]; then
  echo "note: this kernel cannot run 32-bit programs, so 32-bit Wine cannot start;"
  echo "      the Windows tests run on the 64-bit build of the same sources under 64-bit Wine."
fi
# One at a time: the Windows tests share the prefix's registry and Program Files.
ctest --preset "$winpreset" </dev/null || status=1

bash scripts/check-exe.sh build/win32/Lumedrin.exe || status=1
exit $status
