#!/bin/bash
# Builds the demonstration product's NSIS setup from a Windows build folder:
#   bash packaging/nsis/build.sh build/win32 build/win32/QuarvelDemo-setup.exe
# The setup's architecture follows the build's Lumedrin.exe, as the MSI's does:
# a 32-bit setup for the 32-bit product, a 64-bit one (64-bit Program Files and
# registry view) for a 64-bit build.
# LUMEDRIN_EXE=FILE installs FILE as Lumedrin.exe in place of the build's,
# LUMEDRIN_TOOL=FILE as mwregsvr.exe in place of the stand-in tool (the tests
# use them for a Lumedrin.exe that fails or cannot start, and a tool that cannot).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=packaging/product-files.sh
source "$here/../product-files.sh"
build=$1
setup=$(realpath -m "$2")

arch=$(product_arch "$build")

files=$setup.files
# What a build leaves on the way goes, whether it ends well or not.
trap 'rm -rf "$files" "$setup.tmp"' EXIT
lay_out_product "$build" "$files"
makensis -V2 -NOCD -DArch="$arch" -DLibrary="$library" -DFiles="$files" -DOutFile="$setup.tmp" \
  "$here/QuarvelDemo.nsi"
mv "$setup.tmp" "$setup"
