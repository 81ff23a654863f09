#!/bin/bash
# Names the Windows build that Wine can run on this machine: win32 where the
# kernel runs 32-bit programs (so 32-bit Wine starts), win64 elsewhere.
#   bash scripts/windows-test-preset.sh            the preset's name
#   bash scripts/windows-test-preset.sh --explain  which build Wine runs here, and why
# The tests and the demonstration both print the explanation, so that they say
# it in the same words.
if /usr/lib/wine/wine --version >/dev/null 2>&1 </dev/null; then
  preset=win32
else
  preset=win64
fi
if [ "${1:-}" != --explain ]; then
  echo $preset
elif [ $preset = win32 ]; then
  echo "Wine runs the product itself: the 32-bit Windows build (win32, build/win32/Lumedrin.exe)."
elif [ ! -e /usr/lib/wine/wine ]; then
  echo "32-bit Wine (wine32:i386) is not installed: Wine runs the 64-bit Windows build of the"
  echo "same sources (win64, build/win64/Lumedrin.exe) in place of the 32-bit product (win32)."
else
  echo "This kernel cannot run 32-bit programs, so 32-bit Wine cannot start: Wine runs the"
  echo "64-bit Windows build of the same sources (win64, build/win64/Lumedrin.exe) in place of"
  echo "the 32-bit product (win32, build/win32/Lumedrin.exe)."
fi
