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
(cd "$files" && wixl -a "$arch" -D Arch="$arch" -D Library="$library" -o "$msi.tmp" "$here/QuarvelDemo.wxs")

# The custom actions, added as rows because wixl drops an action with a
# working folder. Type 3106 = 34 (an exe started in the folder named by
# Source, with Target as its command line) + 1024 (deferred: it runs in the
# install script, after the files and the registry value are in place) + 2048
# (no impersonation: it runs as the installer, which may write Program Files).
#
# The register run has no "ignore" bit (64): a status other than 0 means the
# newest library is not registered, so Windows Installer fails the setup and
# rolls it back.
#
# The retire run has it (type 3170): by then the new library is registered and
# the tool has unregistered the older ones, so rolling the product back would
# leave a registration that names a deleted file. Windows Installer reads an
# exe action's exit code only as success or failure, so it could not take the
# retire run's 3010 (an older library in use, deleted at the next restart) as
# success either. /status still puts the run's status, and what failed, in
# Lumedrin's log beside the product.
#
# Both run after WriteRegistryValues (5000), in this order, and not on removal.
#
# Removal asks the runtime's registration tool to unregister the installed
# library before RemoveFiles (3500) deletes it: the tool registered it, and
# Lumedrin /u only retires libraries older than the newest. It is the same
# call that the retire run makes for an older library (/u and the library's
# path, started in the tool's folder). The paths come from the directory
# property, which stays set while the product is removed. Its status is
# ignored: a removal that failed on it would leave a product that cannot be
# removed.
condition='NOT REMOVE~="ALL"'
unregister="\"[CURVEFITDIR]mwregsvr.exe\" /u \"[CURVEFITDIR]$library\""
msibuild "$msi.tmp" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target)
      VALUES ('RegisterNewestLibrary', 3106, 'INSTALLDIR', '\"[#LumedrinExe]\" /status')" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target)
      VALUES ('RetireOlderLibraries', 3170, 'INSTALLDIR', '\"[#LumedrinExe]\" /u /status')" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target)
      VALUES ('UnregisterInstalledLibrary', 3170, 'CURVEFITDIR', '$unregister')" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence)
      VALUES ('RegisterNewestLibrary', '$condition', 5001)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence)
      VALUES ('RetireOlderLibraries', '$condition', 5002)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence)
      VALUES ('UnregisterInstalledLibrary', 'REMOVE~=\"ALL\"', 3490)"
mv "$msi.tmp" "$msi"
