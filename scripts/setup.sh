#!/bin/bash
# Installs, on a Debian 12 machine and as root, what one command needs and
# nothing more; says first what, why, how much and roughly how long, then
# shows the progress. Quiet when everything is there already.
#   bash scripts/setup.sh native   the Linux build (scripts/demo.sh)
#   bash scripts/setup.sh wine     the Windows build under Wine (scripts/demo.sh --wine)
#   bash scripts/setup.sh test     what the tests use (scripts/test.sh)
#   bash scripts/setup.sh check    what the deep checks use (scripts/check.sh)
#   bash scripts/setup.sh          both
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh

linux_build=(cmake make g++ googletest)
wine=(wine wine64 wine32:i386)
windows_compiler_win32=(g++-mingw-w64-i686-posix)
windows_compiler_win64=(g++-mingw-w64-x86-64-posix)
# The example setups the tests build: the MSI and the NSIS setup on every
# route; the Inno Setup one where 32-bit Wine runs (its compiler is a 32-bit
# program), with npm to fetch it.
setup_tools=(wixl msitools nsis)
inno_setup_tools=(npm)
# Where this kernel runs no 32-bit programs, 32-bit Wine runs through
# qemu-user: bookworm-backports' qemu-user (10.0), whose qemu-i386 is unpacked
# into build/qemu-user (fetch_qemu_user below).
qemu_user_suite=bookworm-backports
qemu_user=build/qemu-user
checks=(git clang libclang-rt-14-dev clang-format clang-tidy cppcheck valgrind libbenchmark-dev bc time strace)

log=build/setup.log
lists_read=false

missing() {
  local p
  for p in "$@"; do
    [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null)" = "ii " ] || echo "$p"
  done
}

# estimate PACKAGES MB: rough, from installs on a fresh Debian 12 (67 packages
# and 91 MB took 40 s, 239 packages and 506 MB 3 min 15 s).
estimate() {
  local seconds=$(($1 / 5 + $2 * 3 / 10))
  if [ $seconds -lt 60 ]; then echo "under a minute"; else echo "about $(((seconds + 30) / 60)) min"; fi
}

# show_progress MB: turns apt's status lines (APT::Status-Fd) into a line per
# 20% of each phase.
show_progress() {
  awk -F: -v mb="$1" '
    function report(phase, percent, text) {
      step = int(percent / 20) * 20
      if (phase != last_phase) { shown = -1; last_phase = phase }
      if (step > shown) { printf "setup:   %s %3d%%  %s\n", phase, step, text; fflush(); shown = step }
    }
    $1 == "dlstatus" { report("downloading", $3, "of " mb " MB") }
    # A package name may hold a colon (libc6:i386); the percentage follows it.
    $1 == "pmstatus" && match($0, /:[0-9]+(\.[0-9]+)?:/) {
      report("installing ", substr($0, RSTART + 1, RLENGTH - 2), "(" substr($0, RSTART + RLENGTH) ")")
    }
    $1 == "pmerror" { print "setup:   error: " substr($0, 9); fflush() }'
}

# install WHY PACKAGE...: installs those of the packages that are missing.
install() {
  local why=$1
  shift
  local -a needed
  mapfile -t needed < <(missing "$@")
  [ ${#needed[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    fold -s -w 92 <<<"setup: $why" | sed 's/ *$//; 2,$s/^/       /' >&2
    echo "setup: missing: ${needed[*]}; run as root to install them: bash scripts/setup.sh ${group}" >&2
    exit 1
  fi
  local start=$SECONDS
  fold -s -w 92 <<<"setup: $why" | sed 's/ *$//; 2,$s/^/       /'
  echo "setup: installing with apt-get, this first time only: ${needed[*]}"
  mkdir -p build
  echo "== $(date '+%F %T') apt-get install ${needed[*]}" >>"$log"
  if [[ " ${needed[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    lists_read=false
  fi
  if ! $lists_read; then
    echo "setup:   reading the package lists (apt-get update)"
    apt-get update -o DPkg::Lock::Timeout=600 >>"$log" 2>&1 </dev/null || { tail -n 20 "$log"; exit 1; }
    lists_read=true
  fi
  local count bytes
  count=$(apt-get install -s --no-install-recommends "${needed[@]}" </dev/null 2>>"$log" | grep -c '^Inst ' || true)
  bytes=$(apt-get install -qq --print-uris --no-install-recommends "${needed[@]}" </dev/null 2>>"$log" |
    awk '{ sum += $3 } END { printf "%d", sum }')
  local mb=$(((bytes + 999999) / 1000000))
  echo "setup:   $count packages, $mb MB to download, $(estimate "$count" "$mb") (apt's log: $log)"
  # Status lines go to the progress filter, apt's own output to the log. On a
  # machine just started, apt's daily update may hold the lock for a while.
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      -o DPkg::Lock::Timeout=600 -o APT::Status-Fd=3 "${needed[@]}" 3>&1 >>"$log" 2>&1 </dev/null | show_progress "$mb"; then
    echo "setup: apt-get failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
  echo "setup:   done in $(duration $((SECONDS - start)))"
}

wine32_runs_natively() {
  [ "${LUMEDRIN_WINE32_ROUTE:-}" != qemu ] && /usr/lib/wine/wine --version >/dev/null 2>&1 </dev/null
}

# private_binfmt_possible: whether this machine lets us make a user namespace
# with a binfmt_misc of its own (Linux 6.7 or later, and not inside a chroot),
# as tests/support/qemu/namespace.sh does; else 32-bit Wine cannot run through
# qemu-user here, and the 64-bit Windows build stands in.
private_binfmt_possible() {
  unshare --user --map-root-user --mount \
    sh -c 'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc' >/dev/null 2>&1 </dev/null
}

# debian_mirror: the address of the Debian archive this machine's apt reads
# bookworm from (one-line sources.list entries or deb822 .sources stanzas).
debian_mirror() {
  local files=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  local found
  found=$(cat "${files[@]}" 2>/dev/null | awk '
    /^[ \t]*deb[ \t]/ {
      sub(/\[[^]]*\]/, "")
      if ($3 == "bookworm") { print $2; exit }
    }
    /^[ \t]*$/ { uris = ""; suites = "" }
    /^URIs:/ { uris = $2 }
    /^Suites:/ { suites = " " substr($0, 8) " " }
    uris != "" && suites ~ / bookworm / { print uris; exit }')
  echo "${found:-http://deb.debian.org/debian}"
}

# fetch_qemu_user: unpacks qemu-i386 from bookworm-backports' qemu-user into
# build/qemu-user. Debian 12's own qemu-user-static (7.2) takes Wine's
# MAP_FIXED_NOREPLACE reservations as hints, mixes up the threads of a 32-bit
# Wine process and hands Wine faults without their trap number, so Wine's
# services and Inno Setup's compiler die under it; 10.0 runs them all. apt reads
# the suite from a list of its own, into folders of its own: the machine's
# sources, package lists and package cache stay as they were, and nothing is
# installed.
fetch_qemu_user() {
  local binary=$qemu_user/qemu-i386
  [ -x "$binary" ] && "$binary" --version 2>/dev/null | grep -q '^qemu-i386 version 10\.' && return 0
  local start=$SECONDS mirror
  mirror=$(debian_mirror)
  echo "setup: this kernel runs no 32-bit programs, so 32-bit Wine, and with it the 32-bit product,"
  echo "       runs through qemu-user: fetching qemu-user from $qemu_user_suite (qemu 10, 63 MB"
  echo "       to download, under a minute) and unpacking its qemu-i386 into $qemu_user; the"
  echo "       machine's apt sources and package lists stay as they are"
  local apt_dir=$PWD/$qemu_user/apt
  rm -rf "$qemu_user"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/download"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg options=""
  [ -f $keyring ] && options="[signed-by=$keyring] "
  echo "deb ${options}$mirror $qemu_user_suite main" >"$apt_dir/sources.list"
  local apt_options=(-o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
    -o APT::Architectures="$(dpkg --print-architecture)" -o DPkg::Lock::Timeout=600)
  mkdir -p build
  echo "== $(date '+%F %T') apt-get download qemu-user/$qemu_user_suite from $mirror" >>"$log"
  # apt-get download writes into the current folder.
  if ! { apt-get "${apt_options[@]}" update &&
    (cd "$apt_dir/download" && apt-get "${apt_options[@]}" download "qemu-user/$qemu_user_suite"); } \
    >>"$log" 2>&1 </dev/null; then
    echo "setup: fetching qemu-user failed; the end of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  # Only qemu-i386 of the package's 370 MB: a static program that needs nothing else.
  dpkg-deb --fsys-tarfile "$apt_dir"/download/qemu-user_*.deb |
    tar -x -O ./usr/bin/qemu-i386 >"$binary.new"
  chmod 755 "$binary.new"
  mv "$binary.new" "$binary"
  rm -rf "$apt_dir/download" "$apt_dir/cache"
  echo "setup:   $("$binary" --version | head -n 1), done in $(duration $((SECONDS - start)))"
}

group=${1:-all}
case $group in
  native)
    install "the Linux build needs a C++ compiler, make and CMake, and googletest, whose sources its configuration reads." \
      "${linux_build[@]}"
    ;;
  test | wine)
    install "the Windows build under Wine needs, beside the Linux build's compiler and CMake, Wine itself." \
      "${linux_build[@]}" "${wine[@]}"
    if ! wine32_runs_natively && private_binfmt_possible; then
      fetch_qemu_user
    fi
    # Which Windows build Wine can run is known only once Wine is there.
    preset=$(bash scripts/windows-test-preset.sh)
    windows_compiler="windows_compiler_$preset[@]"
    install "the Windows build that Wine runs here ($preset) needs its mingw-w64 cross-compiler." \
      "${!windows_compiler}"
    if [ "$group" = test ]; then
      install "the tests build the example setups and install them with Wine: the MSI (packaging/msi) with wixl and msibuild, the NSIS setup (packaging/nsis) with makensis." \
        "${setup_tools[@]}"
      # Inno Setup's compiler is a 32-bit program: natively or through qemu-user.
      if [ "$preset" = win32 ] && ! command -v npm >/dev/null; then
        install "the tests build the example Inno Setup setup (packaging/inno) with Inno Setup's compiler, which they fetch with npm (the package innosetup) into the build folder." \
          "${inno_setup_tools[@]}"
      fi
    fi
    ;;
  check)
    install "the deep checks build with sanitizers and fuzz, run valgrind, lint both builds' sources and check the shipped 32-bit exe: they need clang and its tools, cppcheck, valgrind, and the 32-bit Windows compiler." \
      "${linux_build[@]}" "${windows_compiler_win32[@]}" "${checks[@]}"
    ;;
  all)
    bash scripts/setup.sh test
    bash scripts/setup.sh check
    ;;
  *)
    echo "usage: bash scripts/setup.sh [native|wine|test|check|all]" >&2
    exit 2
    ;;
esac
