# shellcheck shell=bash
# How the programs in a Wine prefix name the host's files, worked out here
# rather than by Wine's winepath: each Wine start costs most of a second under
# qemu-user. Sourced by packaging/inno/build.sh and the setup tests.
# A prefix's drive C: is its drive_c folder, and Z: the host's root: Wine names
# a path on the drive whose folder holds it most closely, so a path under
# drive_c on C:, any other on Z:.

# PREFIX: the folder of the prefix's drive C: as the host names it; it fails
# unless Z: is the host's root, as in a prefix that wineboot made.
wine_drive_c() {
  if [ "$(readlink "$1/dosdevices/z:")" != / ]; then
    echo "the Wine prefix $1 does not map Z: to the host's root" >&2
    return 1
  fi
  realpath "$1/dosdevices/c:"
}

# DRIVE_C HOST_PATH: the path as the prefix's programs name it.
windows_path() {
  local path=$2
  [[ $path == /* ]] || path=$PWD/$path
  case $path in
    "$1") path="C:\\" ;;
    "$1"/*) path=C:${path#"$1"} ;;
    *) path=Z:$path ;;
  esac
  echo "${path//\//\\}"
}

# DRIVE_C WINDOWS_PATH: the path, on C: or Z:, as the host names it.
host_path() {
  local path=${2//\\//}
  case $path in
    [Cc]:*) echo "$1${path:2}" ;;
    [Zz]:*) path=${path:2}; echo "${path:-/}" ;;
    *) echo "host_path: $2 is on neither C: nor Z:" >&2; return 1 ;;
  esac
}
