#!/bin/bash
# Names the Windows build that Wine can run on this machine, so that the tests
# and the demonstration run the product itself (win32) wherever they can:
#   1. win32 under 32-bit Wine, where the kernel runs 32-bit programs;
#   2. win32 under 32-bit Wine through qemu-user, where it does not
#      (tests/support/qemu: a private binfmt_misc in a user namespace);
#   3. win64 under 64-bit Wine, only where neither can start.
#   bash scripts/windows-test-preset.sh            the preset's name
#   bash scripts/windows-test-preset.sh --explain  which build Wine runs here, how, and why
# LUMEDRIN_WINE32_ROUTE=qemu takes the second way even where the first works
# (configuring the win32 build reads it too).
# The tests and the demonstration both print the explanation, so that they say
# it in the same words.
set -euo pipefail
cd "$(dirname "$0")/.."

wine32=/usr/lib/wine/wine
starts() { "$@" "$wine32" --version >/dev/null 2>&1 </dev/null; }
through_qemu=(bash tests/support/qemu/namespace.sh)
# bookworm-backports' qemu-i386, unpacked by scripts/setup.sh.
qemu=build/qemu-user/qemu-i386

if [ "${LUMEDRIN_WINE32_ROUTE:-}" != qemu ] && starts; then
  route=native
elif [ -x $qemu ] && starts "${through_qemu[@]}"; then
  route=qemu
else
  route=none
fi
if [ $route = none ]; then preset=win64; else preset=win32; fi

if [ "${1:-}" != --explain ]; then
  echo $preset
elif [ $route = native ]; then
  echo "Wine runs the product itself: the 32-bit Windows build (win32, build/win32/Lumedrin.exe)."
  echo "32-bit Wine starts natively: this kernel runs 32-bit programs."
elif [ $route = qemu ]; then
  echo "Wine runs the product itself: the 32-bit Windows build (win32, build/win32/Lumedrin.exe)."
  if [ "${LUMEDRIN_WINE32_ROUTE:-}" = qemu ]; then
    echo "32-bit Wine runs through qemu-user, as LUMEDRIN_WINE32_ROUTE=qemu asks: each Wine command"
  else
    echo "This kernel runs no 32-bit programs, so 32-bit Wine runs through qemu-user: each Wine command"
  fi
  echo "runs in a private user namespace whose binfmt_misc sends i386 programs to qemu-i386 10.0"
  echo "(bookworm-backports' qemu-user, in $qemu), with the native 64-bit Wine server"
  echo "(tests/support/qemu). A Wine program starts in about a second."
elif [ ! -e $wine32 ]; then
  echo "32-bit Wine (wine32:i386) is not installed: Wine runs the 64-bit Windows build of the"
  echo "same sources (win64, build/win64/Lumedrin.exe) in place of the 32-bit product (win32)."
elif ! unshare --user --map-root-user --mount \
  sh -c 'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc' >/dev/null 2>&1 </dev/null; then
  if unshare --user --map-root-user true 2>/dev/null; then
    why="a private binfmt_misc needs Linux 6.7 or later"
  else
    why="no user namespace can be made here, as inside a chroot"
  fi
  echo "This kernel cannot run 32-bit programs, and 32-bit Wine cannot run through qemu-user here"
  echo "either ($why): Wine runs the 64-bit Windows build of the same sources"
  echo "(win64, build/win64/Lumedrin.exe) in place of the 32-bit product (win32, build/win32/Lumedrin.exe)."
elif [ ! -x $qemu ]; then
  echo "This kernel cannot run 32-bit programs, so 32-bit Wine cannot start, and qemu-i386, which"
  echo "would run it, is not in $qemu (bash scripts/setup.sh test fetches it): Wine runs the"
  echo "64-bit Windows build of the same sources (win64, build/win64/Lumedrin.exe) in place of"
  echo "the 32-bit product (win32)."
else
  echo "This kernel cannot run 32-bit programs, and 32-bit Wine does not start through qemu-user"
  echo "($qemu) either: Wine runs the 64-bit Windows build of the same sources"
  echo "(win64, build/win64/Lumedrin.exe) in place of the 32-bit product (win32, build/win32/Lumedrin.exe)."
fi
