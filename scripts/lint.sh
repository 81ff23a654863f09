#!/bin/bash
# Format, clang-tidy and cppcheck over both builds' sources; quiet when clean.
# Needs build/native and build/win32 configured (for their compile commands).
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror "${sources[@]}" || status=1

mapfile -t posix < <(git ls-files 'src/*.cpp' 'tools/*.cpp' 'tests/*.cpp' | grep -v '/win32/')
mapfile -t win32 < <(git ls-files 'src/*.cpp' 'tools/*.cpp' 'tests/*.cpp' | grep -v '/posix/')
# The two builds' checks run side by side: each takes minutes on one core.
clang-tidy -p build/native --quiet "${posix[@]}" >build/clang-tidy-native.log 2>&1 &
native=$!
# clang knows the target but not where mingw's C++ library lies: the
# cross-compiler names its own search list.
mapfile -t mingw_includes < <(i686-w64-mingw32-g++-posix -E -x c++ -v - </dev/null 2>&1 |
  sed -n '/^#include <...> search starts here:/,/^End of search list./p' | sed -n 's/^ *//;/\/c++/p')
clang-tidy -p build/win32 --quiet --extra-arg=--target=i686-w64-mingw32 \
  "${mingw_includes[@]/#/--extra-arg=-isystem}" "${win32[@]}" >build/clang-tidy-win32.log 2>&1 &
win32=$!
wait $native || { grep -E 'error:|warning:' -A3 build/clang-tidy-native.log; status=1; }
wait $win32 || { grep -E 'error:|warning:' -A3 build/clang-tidy-win32.log; status=1; }

# readdir_r, which cppcheck suggests, is deprecated; readdir is safe per directory stream.
for platform in posix win32; do
  cppcheck --quiet --error-exitcode=1 --std=c++17 --language=c++ --inline-suppr \
    --enable=warning,performance,portability --suppress=missingIncludeSystem --library=googletest \
    --suppress=readdirCalled \
    --library=$([ $platform = posix ] && echo posix || echo windows) \
    -I src -I tests/support -i "src/platform/$([ $platform = posix ] && echo win32 || echo posix)" \
    -i "tests/support/$([ $platform = posix ] && echo win32 || echo posix)" \
    src tools tests $([ $platform = posix ] && echo bench fuzz) || status=1
done
[ $status -eq 0 ] && echo "lint: clean"
exit $status
