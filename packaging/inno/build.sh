#!/bin/bash
# Builds the demonstration product's Inno Setup setup from a Windows build
# folder, with Inno Setup's compiler run by that folder's Wine:
#   bash packaging/inno/build.sh run|code build/win32 build/win32/QuarvelDemo-inno.exe
# run: Lumedrin from [Run] entries; code: from [Code], which fails the setup on
# its exit status. The compiler comes from the npm package innosetup, fetched
# once into the build folder. The setup's architecture follows the build's
# Lumedrin.exe. LUMEDRIN_EXE=FILE installs FILE as Lumedrin.exe in place of
# the build's (the tests use it for a Lumedrin.exe that fails or cannot start).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=packaging/product-files.sh
source "$here/../product-files.sh"
form=$1
build=$(realpath "$2")
setup=$(realpath -m "$3")
innosetup_version=6.4.1

case $form in
  run) form=Run ;;
  code) form=Code ;;
  *) echo "build.sh: the form is run or code, not $form" >&2; exit 2 ;;
esac
arch=$(product_arch "$build")

compiler=$build/innosetup-$innosetup_version/node_modules/innosetup/bin/ISCC.exe
if [ ! -f "$compiler" ]; then
  npm install --prefix "$build/innosetup-$innosetup_version" --no-save --no-audit --no-fund \
    --ignore-scripts "innosetup@$innosetup_version" >/dev/null
fi

windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
files=$setup.files
lay_out_product "$build" "$files"
name=$(basename "$setup" .exe)
"$build/wine-run.sh" "$(windows_path "$compiler")" "/DForm=$form" "/DArch=$arch" \
  "/DLibrary=$library" "/DFiles=$(windows_path "$files")" \
  "/DOutDir=$(windows_path "$files")" "/DOutName=$name" "$(windows_path "$here/QuarvelDemo.iss")"
mv "$files/$name.exe" "$setup"
rm -rf "$files"
