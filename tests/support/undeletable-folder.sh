#!/bin/bash
# Makes, or clears, a folder that nobody may change, root included (the
# host's immutable flag), holding a library and a runtime folder, for the
# Windows tests to delete from. Through qemu-user, Wine runs in a user
# namespace, where no test can set the flag itself; the test run sets it
# here, outside Wine, before the tests. Where it cannot be set (no root),
# there is no folder and the test that wants one skips.
#   bash tests/support/undeletable-folder.sh make|clear FOLDER
set -u
folder=$2
[ -d "$folder" ] && chattr -i "$folder" 2>/dev/null
rm -rf "$folder"
[ "$1" = make ] || exit 0
mkdir -p "$folder/Vellicor_mcr"
echo library >"$folder/Vellicor1.dll"
echo data >"$folder/Vellicor_mcr/data.bin"
chattr +i "$folder" 2>/dev/null || rm -rf "$folder"
exit 0
