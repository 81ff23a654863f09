#!/bin/bash
# Builds the demonstration product's NSIS setup from a Windows build folder:
#   bash packaging/nsis/build.sh build/win32 build/win32/QuarvelDemo-setup.exe
# The setup's architecture follows the build's Lumedrin.exe, as the MSI's does:
# a 32-bit setup for the 32-bit product, a 64-bit one (64-bit Program Files and
# registry view) for a 64-bit build.
# LUMEDRIN_EXE=FILE installs FILE as Lumedrin.exe in place of the build's (the
# tests use it for a Lumedrin.exe that fails or cannot start).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
setup=$(realpath -m "$2")
library=Vellicor_2026.dll

case $(objdump -f "$build/Lumedrin.exe" | grep -o 'file format [a-z0-9-]*') in
  *pei-i386) arch=x86 ;;
  *pei-x86-64) arch=x64 ;;
  *) echo "build.sh: $build/Lumedrin.exe is not a Windows build" >&2; exit 1 ;;
esac

files=$setup.files
rm -rf "$files"
mkdir -p "$files"
cp "${LUMEDRIN_EXE:-$build/Lumedrin.exe}" "$files/Lumedrin.exe"
cp "$build/standin.exe" "$files/mwregsvr.exe"
echo "Vellicor curve-fitting library (a stand-in file)" >"$files/$library"
makensis -V2 -NOCD -DArch="$arch" -DLibrary="$library" -DFiles="$files" -DOutFile="$setup.tmp" \
  "$here/QuarvelDemo.nsi"
rm -rf "$files"
mv "$setup.tmp" "$setup"
