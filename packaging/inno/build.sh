#!/bin/bash
# Builds the demonstration product's Inno Setup setup from a Windows build
# folder, with Inno Setup's compiler run by that folder's Wine:
#   bash packaging/inno/build.sh run|code build/win32 build/win32/QuarvelDemo-inno.exe
# run: Lumedrin from [Run] entries; code: from [Code], which fails the setup on
# its exit status. The compiler comes from the npm package innosetup, fetched
# once into the build folder with npm ci, which checks it against the sha512
# that package-lock.json records. The setup's architecture follows the build's
# Lumedrin.exe. LUMEDRIN_EXE=FILE installs FILE as Lumedrin.exe in place of
# the build's, LUMEDRIN_TOOL=FILE as mwregsvr.exe in place of the stand-in tool
# (the tests use them for a Lumedrin.exe that fails or cannot start, and a
# tool that cannot).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=packaging/product-files.sh
source "$here/../product-files.sh"
# shellcheck source=packaging/wine-paths.sh
source "$here/../wine-paths.sh"
form=$1
build=$(realpath "$2")
setup=$(realpath -m "$3")

case $form in
  run) form=Run ;;
  code) form=Code ;;
  *) echo "build.sh: the form is run or code, not $form" >&2; exit 2 ;;
esac
arch=$(product_arch "$build")

# Fetched anew whenever the lock file changed, or an earlier fetch did not end.
compiler_dir=$build/innosetup
compiler=$compiler_dir/node_modules/innosetup/bin/ISCC.exe
if ! cmp -s "$here/package-lock.json" "$compiler_dir/package-lock.json" || [ ! -f "$compiler" ]; then
  rm -rf "$compiler_dir"
  mkdir -p "$compiler_dir"
  cp "$here/package.json" "$here/package-lock.json" "$compiler_dir/"
  npm ci --prefix "$compiler_dir" --no-audit --no-fund --ignore-scripts >/dev/null
fi

wine=$build/wine-run.sh
drive_c=$(wine_drive_c "$("$wine" --prefix)")
files=$setup.files
# What a build leaves on the way goes, whether it ends well or not.
trap 'rm -rf "$files"' EXIT
lay_out_product "$build" "$files"
name=$(basename "$setup" .exe)
files_dir=$(windows_path "$drive_c" "$files")
"$wine" "$(windows_path "$drive_c" "$compiler")" "/DForm=$form" "/DArch=$arch" \
  "/DLibrary=$library" "/DFiles=$files_dir" \
  "/DOutDir=$files_dir" "/DOutName=$name" "$(windows_path "$drive_c" "$here/QuarvelDemo.iss")"
mv "$files/$name.exe" "$setup"
