#!/bin/bash
# Names the Windows build that Wine can run on this machine: win32 where the
# kernel runs 32-bit programs (so 32-bit Wine starts), win64 elsewhere.
if /usr/lib/wine/wine --version >/dev/null 2>&1 </dev/null; then
  echo win32
else
  echo win64
fi
