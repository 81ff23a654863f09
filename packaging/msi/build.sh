#!/bin/bash
# Builds the demonstration product's MSI from a Windows build folder:
#   bash packaging/msi/build.sh build/win32 build/win32/QuarvelDemo.msi
# The MSI's architecture follows the build's Lumedrin.exe: x86 for the 32-bit
# product, x64 for a 64-bit build (its files then go to the 64-bit Program Files
# and its setting to the 64-bit registry view, where that build looks).
# LUMEDRIN_VERSION=V gives the product version V (by default 1.0.0), and
# LUMEDRIN_LIBRARY=NAME names its library (packaging/product-files.sh): the
# tests' earlier version.
# LUMEDRIN_TOOL=FILE installs FILE as mwregsvr.exe in place of the stand-in
# tool (the tests use it for a tool that cannot start).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=packaging/product-files.sh
source "$here/../product-files.sh"
build=$1
msi=$(realpath -m "$2")

arch=$(product_arch "$build")

# wixl takes its files from the folder it runs in, by their installed names.
files=$msi.files
# What a build leaves on the way goes, whether it ends well or not.
actions=$msi.actions
trap 'rm -rf "$files" "$msi.tmp" "$actions"' EXIT
lay_out_product "$build" "$files"
# Lumedrin registers the newest library by its last-write time and retires
# every other. Windows Installer gives an installed file the time its cabinet
# holds, which wixl takes from the file: the library carries the time this
# MSI is built, later than that of any earlier version's library built before.
touch "$files/$library"
(cd "$files" && wixl -a "$arch" -D Arch="$arch" -D Library="$library" \
  -D Version="${LUMEDRIN_VERSION:-1.0.0}" -o "$msi.tmp" "$here/QuarvelDemo.wxs")

# The DLL whose actions run Lumedrin (LumedrinAction.c), built by the C
# compiler of the Windows build's toolchain (cmake/mingw-*.cmake), goes into
# the Binary table: msibuild imports a table from its text form, a stream
# from a file in a folder named after the table.
case $arch in
  x86) cc=i686-w64-mingw32-gcc-posix ;;
  x64) cc=x86_64-w64-mingw32-gcc-posix ;;
esac
mkdir -p "$actions/Binary"
# --kill-at: Windows Installer finds an entry point by its plain name.
"$cc" -O2 -Wall -shared -static-libgcc -Wl,--kill-at -o "$actions/Binary/LumedrinAction.ibd" \
  "$here/LumedrinAction.c" -lmsi
printf '%s\t%s\r\n' Name Data s72 v0 Binary Name LumedrinAction LumedrinAction.ibd \
  >"$actions/Binary.idt"

# The custom actions, added as rows because wixl drops an action with a
# working folder and knows no rollback or commit action. Types: 1 (a DLL
# from the Binary table, Target its entry point) or 34 (an exe started in
# the folder named by Source, with Target as its command line); + 1024 (in
# the install script, so after the files and the registry value are in
# place) + 2048 (no impersonation: it runs as the installer, which may write
# Program Files); + 256 for a rollback action, + 512 for a commit action;
# + 64 where the action's failure is ignored. A deferred DLL action gets its
# CustomActionData from the property named after it, set by an immediate
# action of type 51 before it: "<working folder>|<command line>|<mark>".
#
# RegisterNewestLibrary (3073, at 5004): the register run, through
# RunLumedrin (no console window, its lines in the MSI log). Checked: a
# status other than 0 means the newest library is not registered, so
# Windows Installer fails the setup and rolls it back.
#
# UndoRegistration (34 + 256 + 64: 3426, at 5002): sequenced before the
# register run, so that a rollback after it (a later action failed, the
# install was cancelled) asks the tool to unregister the new library, while
# its file is still there (rollback runs in reverse order).
#
# RegisterEarlierLibrary (3426, at 3990, before InstallFiles): on the way
# back, once Windows Installer has removed the new files and restored those
# they replaced, the earlier version's Lumedrin.exe registers the newest
# library left: the earlier one. That undoes what unregistering the new
# library took from a library that registers the same classes. On a fresh
# install no Lumedrin.exe is left to start, and the failure is ignored.
#
# RetireOlderLibraries (1 + 512 + 64: 3649, at 5006): the retire run runs
# only once the install script has ended well, so an install that rolls
# back retires nothing. Its status is logged, never fails the install (a
# commit action has nothing left to roll back), and 3010 leaves the mark
# LUMEDRIN_RESTART_MARK names, which AskForRestart (an immediate action
# after InstallFinalize) turns into Windows Installer's own restart request:
# msiexec then ends with 3010. Where rollback is disabled (DISABLEROLLBACK,
# the DisableRollback policy) commit actions never run; RollbackDisabled is
# then set, and the same run is an ordinary deferred action
# (RetireWithoutRollback, 3137, at 5008).
#
# On removal, UnregisterInstalledLibrary (34, 3170, before RemoveFiles at
# 3500) asks the runtime's registration tool to unregister the installed
# library before RemoveFiles deletes it: the tool registered it, and
# Lumedrin /u only retires libraries older than the newest. It is the same
# call that the retire run makes for an older library (/u and the library's
# path, started in the tool's folder). The paths come from the directory
# property, which stays set while the product is removed. Its status is
# ignored: a removal that failed on it would leave a product that cannot be
# removed.
installing='NOT REMOVE~="ALL"'
unregister_new="\"[CURVEFITDIR]mwregsvr.exe\" /u \"[CURVEFITDIR]$library\""
register='[INSTALLDIR]|"[#LumedrinExe]" /status /tee|'
retire='[INSTALLDIR]|"[#LumedrinExe]" /u /status /tee|[LUMEDRIN_RESTART_MARK]'
action() { # NAME TYPE SOURCE TARGET SEQUENCE CONDITION
  echo "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('$1', $2, '$3', '$4')"
  echo "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('$1', '$6', $5)"
}
queries=()
while IFS= read -r query; do queries+=(-q "$query"); done < <(
  action SetRestartMark 51 LUMEDRIN_RESTART_MARK '[INSTALLDIR]Lumedrin.restart' 1001 "$installing"
  action RegisterEarlierLibrary 3426 INSTALLDIR '"[#LumedrinExe]" /status' 3990 "$installing"
  action UndoRegistration 3426 CURVEFITDIR "$unregister_new" 5002 "$installing"
  action SetRegisterData 51 RegisterNewestLibrary "$register" 5003 "$installing"
  action RegisterNewestLibrary 3073 LumedrinAction RunLumedrin 5004 "$installing"
  action SetRetireData 51 RetireOlderLibraries "$retire" 5005 "$installing AND NOT RollbackDisabled"
  action RetireOlderLibraries 3649 LumedrinAction RunLumedrin 5006 "$installing AND NOT RollbackDisabled"
  action SetRetireWithoutRollbackData 51 RetireWithoutRollback "$retire" 5007 \
    "$installing AND RollbackDisabled"
  action RetireWithoutRollback 3137 LumedrinAction RunLumedrin 5008 "$installing AND RollbackDisabled"
  action AskForRestart 65 LumedrinAction AskForRestart 6601 "$installing"
  action UnregisterInstalledLibrary 3170 CURVEFITDIR "$unregister_new" 3490 'REMOVE~="ALL"'
)
(cd "$actions" && msibuild "$msi.tmp" -i Binary.idt "${queries[@]}")
mv "$msi.tmp" "$msi"
