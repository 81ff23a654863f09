#!/bin/bash
# Runs a command where this kernel's i386 programs go to qemu-user: inside a
# private user and mount namespace, whose own binfmt_misc sends every i386 ELF
# file to the qemu-i386 that scripts/setup.sh unpacks into build/qemu-user
# (qemu 10, from bookworm-backports). Nothing outside the namespace changes, and
# no privilege beyond the caller's own is needed.
#   bash tests/support/qemu/namespace.sh COMMAND [ARGUMENT...]
set -euo pipefail
qemu=$(cd "$(dirname "$0")/../../.." && pwd)/build/qemu-user/qemu-i386
# The script runs twice: outside, to enter the namespace, and inside it.
if [ "${LUMEDRIN_IN_QEMU_NAMESPACE:-}" != 1 ]; then
  LUMEDRIN_IN_QEMU_NAMESPACE=1 exec unshare --user --map-root-user --mount bash "$0" "$@"
fi
unset LUMEDRIN_IN_QEMU_NAMESPACE
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
# ELF, 32-bit, little-endian, executable or shared object, machine i386. 'F'
# opens the interpreter now, so it is found whatever the program's mounts (it
# is a static program: it needs no library of its own).
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
echo ":qemu-i386:M::$magic:$mask:$qemu:F" \
  >/proc/sys/fs/binfmt_misc/register
exec "$@"
