#!/bin/bash
# Installs what building and testing need on a fresh Debian 12 machine (run as root).
set -euo pipefail

packages=(cmake make g++ googletest libbenchmark-dev clang libclang-rt-14-dev clang-format clang-tidy cppcheck valgrind bc time
          g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi
dpkg --add-architecture i386
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" \
  </dev/null >/dev/null
