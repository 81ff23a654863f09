#!/bin/bash
# Builds the demonstration product's MSI from a Windows build folder:
#   bash packaging/msi/build.sh build/win32 build/win32/QuarvelDemo.msi
# The MSI's architecture follows the build's Lumedrin.exe: x86 for the 32-bit
# product, x64 for a 64-bit build (its files then go to the 64-bit Program Files
# and its setting to the 64-bit registry view, where that build looks).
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
trap 'rm -rf "$files" "$msi.tmp"' EXIT
lay_out_product "$build" "$files"
# Lumedrin registers the newest library by its last-write time and retires
# every other. Windows Installer gives an installed file the time its cabinet
# holds, which wixl takes from the file: the library carries the time this
# MSI is built, later than that of any earlier version's library built before.
touch "$files/$library"
(cd "$files" && wixl -a "$arch" -D Arch="$arch" -D Library="$library" -o "$msi.tmp" "$here/QuarvelDemo.wxs")

# The custom actions, added as rows because wixl drops an action with a
# working folder. Each is type 34 (an exe started in the folder named by
# Source, with Target as its command line) + 1024 (in the install script, so
# after the files and the registry value are in place) + 2048 (no
# impersonation: it runs as the installer, which may write Program Files),
# and:
#
# RegisterNewestLibrary (3106, at 5003): the register run. No "ignore" bit
# (64): a status other than 0 means the newest library is not registered, so
# Windows Installer fails the setup and rolls it back.
#
# UndoRegistration (+256, rollback, +64: 3426, at 5002): sequenced before the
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
# RetireOlderLibraries (+512, commit, +64: 3682, at 5004): the retire run
# runs only once the install script has ended well, so an install that rolls
# back retires nothing. Windows Installer reads an exe action's exit code only
# as success or failure: its status is ignored, and Lumedrin's log beside the
# product says it. Where rollback is disabled (DISABLEROLLBACK, the
# DisableRollback policy) commit actions never run; RollbackDisabled is then
# set, and the same run is an ordinary deferred action (3170, at 5005).
#
# On removal, UnregisterInstalledLibrary (3170, before RemoveFiles at 3500)
# asks the runtime's registration tool to unregister the installed library
# before RemoveFiles deletes it: the tool registered it, and Lumedrin /u only
# retires libraries older than the newest. It is the same call that the
# retire run makes for an older library (/u and the library's path, started
# in the tool's folder). The paths come from the directory property, which
# stays set while the product is removed. Its status is ignored: a removal
# that failed on it would leave a product that cannot be removed.
installing='NOT REMOVE~="ALL"'
unregister_new="\"[CURVEFITDIR]mwregsvr.exe\" /u \"[CURVEFITDIR]$library\""
action() { # NAME TYPE FOLDER COMMAND SEQUENCE CONDITION
  echo "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('$1', $2, '$3', '$4')"
  echo "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('$1', '$6', $5)"
}
queries=()
while IFS= read -r query; do queries+=(-q "$query"); done < <(
  action RegisterEarlierLibrary 3426 INSTALLDIR '"[#LumedrinExe]" /status' 3990 "$installing"
  action UndoRegistration 3426 CURVEFITDIR "$unregister_new" 5002 "$installing"
  action RegisterNewestLibrary 3106 INSTALLDIR '"[#LumedrinExe]" /status' 5003 "$installing"
  action RetireOlderLibraries 3682 INSTALLDIR '"[#LumedrinExe]" /u /status' 5004 \
    "$installing AND NOT RollbackDisabled"
  action RetireWithoutRollback 3170 INSTALLDIR '"[#LumedrinExe]" /u /status' 5005 \
    "$installing AND RollbackDisabled"
  action UnregisterInstalledLibrary 3170 CURVEFITDIR "$unregister_new" 3490 'REMOVE~="ALL"'
)
msibuild "$msi.tmp" "${queries[@]}"
mv "$msi.tmp" "$msi"
