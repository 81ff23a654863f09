# shellcheck shell=bash
# What every setup of the demonstration product holds, sourced by each
# setup's build.sh: the library's name, the setup's architecture and the
# product's files, laid out by their installed names.

library=${LUMEDRIN_LIBRARY:-Vellicor_2026.dll}

# product_arch BUILD: x86 for the 32-bit product, x64 for a 64-bit build; a
# setup follows its Lumedrin.exe, since that build reads the 64-bit registry view.
product_arch() {
  case $(objdump -f "$1/Lumedrin.exe" | grep -o 'file format [a-z0-9-]*') in
    *pei-i386) echo x86 ;;
    *pei-x86-64) echo x64 ;;
    *) echo "build.sh: $1/Lumedrin.exe is not a Windows build" >&2; return 1 ;;
  esac
}

# lay_out_product BUILD FOLDER: Lumedrin.exe (LUMEDRIN_EXE=FILE in place of the
# build's, for the tests' Lumedrin.exe that fails or cannot start), the
# stand-in tool as mwregsvr.exe (LUMEDRIN_TOOL=FILE in its place, for the
# tests' tool that cannot start) and a library file, in a new FOLDER.
lay_out_product() {
  rm -rf "$2"
  mkdir -p "$2"
  cp "${LUMEDRIN_EXE:-$1/Lumedrin.exe}" "$2/Lumedrin.exe"
  cp "${LUMEDRIN_TOOL:-$1/standin.exe}" "$2/mwregsvr.exe"
  echo "Vellicor curve-fitting library (a stand-in file)" >"$2/$library"
  # A library comes from its maker with the time it was built, long before
  # the setup: a setup that keeps that time can leave an earlier version's
  # library newer than this one.
  touch -d "2024-05-01 12:00" "$2/$library"
}
