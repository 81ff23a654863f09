#!/bin/bash
# Names the function and source line of an address from the error report
# ("Exception ... in module Lumedrin.exe at 00006876."), using the debug file
# that the build keeps beside the stripped program.
#   bash scripts/crash-address.sh build/win32/Lumedrin.exe 00006876
set -euo pipefail
exe=$1
offset=$2
if [ $# -ne 2 ] || [ ! -f "$exe.debug" ]; then
  echo "usage: bash scripts/crash-address.sh <built Lumedrin.exe, with its .debug beside it> <address>" >&2
  exit 2
fi
case $(objdump -f "$exe" 2>/dev/null | grep -o 'file format [a-z0-9-]*') in
  *pei-i386) tools=i686-w64-mingw32 ;;
  *pei-x86-64) tools=x86_64-w64-mingw32 ;;
  *) echo "crash-address: $exe is not a Windows build" >&2; exit 1 ;;
esac
# The report's address is relative to where the module was loaded; the debug
# data speaks of addresses at the image's preferred base.
base=$("$tools-objdump" -p "$exe" | awk '$1 == "ImageBase" { print $2 }')
address=$(printf '0x%x' $((0x$base + 0x$offset)))
# addr2line -C misreads the i686 names, which carry an extra leading underscore.
"$tools-addr2line" -f -i -e "$exe.debug" "$address" | c++filt
