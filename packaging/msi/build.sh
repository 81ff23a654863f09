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

# The custom actions that run Lumedrin, added as rows because wixl drops an
# action with a working folder. Type 3106 = 34 (an exe, started in the folder
# named by Source, with Target as its command line) + 1024 (deferred: it runs
# in the install script, after the files and the registry value are in place)
# + 2048 (no impersonation: as the installer, which may write Program Files).
# No "ignore" bit: a status other than 0 fails the setup and rolls it back.
# The register run asks for its status (/status): a library left unregistered
# fails the setup. The retire run does not: Windows Installer reads an exe
# action's exit code as success (0) or failure, so its 3010 (an older library
# in use, deleted at the next restart) would fail the setup.
# After WriteRegistryValues (5000), in this order; not on removal.
condition='NOT REMOVE~="ALL"'
msibuild "$msi.tmp" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target)
      VALUES ('RegisterNewestLibrary', 3106, 'INSTALLDIR', '\"[#LumedrinExe]\" /status')" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target)
      VALUES ('RetireOlderLibraries', 3106, 'INSTALLDIR', '\"[#LumedrinExe]\" /u')" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence)
      VALUES ('RegisterNewestLibrary', '$condition', 5001)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence)
      VALUES ('RetireOlderLibraries', '$condition', 5002)"
mv "$msi.tmp" "$msi"
