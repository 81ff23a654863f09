#!/bin/bash
# The shipped program is reproducible: the same sources, copied to another
# folder and built in another build folder, give the same Lumedrin.exe, byte
# for byte, as build/win32 holds (so a packager can check a shipped file
# against its commit). Needs build/win32/Lumedrin.exe built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
again=$root/build/reproducible
rm -rf "$again"
mkdir -p "$again/sources"
git ls-files -z | xargs -0 cp --parents -t "$again/sources"
cd "$again/sources"
{ cmake -S . -B "$again/build" --toolchain cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
    -DLUMEDRIN_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON &&
  cmake --build "$again/build" --target lumedrin -j"$(nproc)"; } >"$again/build.log" 2>&1 ||
  { tail -n 40 "$again/build.log"; exit 1; }
if cmp "$root/build/win32/Lumedrin.exe" "$again/build/Lumedrin.exe"; then
  echo "Lumedrin.exe built in two folders: the same $(stat -c %s "$again/build/Lumedrin.exe") bytes"
  rm -rf "$again"
else
  cmp -l "$root/build/win32/Lumedrin.exe" "$again/build/Lumedrin.exe" | head -n 20
  echo "Lumedrin.exe differs between two builds of the same sources" >&2
  exit 1
fi
