#!/bin/bash
# Checks that the shipped program is a 32-bit console program with its version
# resource and manifest, importing system DLLs only, and stripped, with its debug
# data in a file beside it; reports its size.
set -euo pipefail
exe=$1
headers=$(i686-w64-mingw32-objdump -f -p "$exe")
grep -q "file format pei-i386" <<<"$headers" || { echo "check-exe: $exe is not PE32" >&2; exit 1; }
grep -q "Subsystem.*0003" <<<"$headers" || { echo "check-exe: $exe is not a console program" >&2; exit 1; }
allowed='^(KERNEL32|ADVAPI32|SHELL32|ole32|USER32|ntdll|msvcrt)\.dll$'
bad=$(grep 'DLL Name' <<<"$headers" | awk '{print $3}' | grep -Eiv "$allowed" || true)
if [ -n "$bad" ]; then
  echo "check-exe: $exe imports non-system DLLs: $bad" >&2
  exit 1
fi
wide=$(strings -el "$exe")
narrow=$(strings "$exe")
grep -qx ProductVersion <<<"$wide" || { echo "check-exe: $exe has no version resource" >&2; exit 1; }
grep -q 'level="asInvoker"' <<<"$narrow" || { echo "check-exe: $exe has no asInvoker manifest" >&2; exit 1; }
grep -q '<longPathAware[^>]*>true<' <<<"$narrow" || { echo "check-exe: $exe is not long-path aware" >&2; exit 1; }
sections=$(i686-w64-mingw32-objdump -h "$exe")
if grep -q 'HAS_SYMS' <<<"$headers" || grep -q ' \.debug_' <<<"$sections"; then
  echo "check-exe: $exe carries debug data or symbols; the shipped exe is stripped" >&2
  exit 1
fi
grep -q ' \.gnu_debuglink' <<<"$sections" && [ -f "$exe.debug" ] ||
  { echo "check-exe: $exe has no debug file beside it ($exe.debug)" >&2; exit 1; }
bytes=$(stat -c %s "$exe")
echo "check-exe: $exe is a PE32 console program with version and manifest, importing system DLLs only"
echo "check-exe: $(((bytes + 500) / 1000)) KB ($bytes bytes), stripped; debug data in $(basename "$exe").debug"
