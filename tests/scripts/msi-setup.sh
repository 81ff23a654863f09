#!/bin/bash
# The demonstration product's setup (packaging/msi), built with wixl and run by
# Wine's msiexec as a user's machine runs it: a fresh install, an upgrade over
# what an earlier version left, a removal, and a run that fails. Each checks
# msiexec's exit status, what the registration tool was asked to do, the files
# left and where Lumedrin's log is.
#   msi-setup.sh WINE_RUN BUILD SCENARIO
# WINE_RUN is the build folder's way to start a Windows program under Wine (the
# Windows tests' own prefix), BUILD the Windows build folder; SCENARIO is one of
# the functions at the end.
set -euo pipefail
wine=$1
build=$2
scenario=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=setup-checks.sh
source "$here/setup-checks.sh"

if ! command -v wixl >/dev/null || ! command -v msibuild >/dev/null; then
  # In GoogleTest's words, which scripts/test.sh reads for its list of skipped tests.
  echo "$0:${LINENO}: Skipped"
  echo "wixl and msibuild, which build the MSI, are not installed (packages wixl, msitools)"
  echo "[  SKIPPED ] MsiSetup.$scenario"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Wine's msiexec hands its environment down to the custom actions, so the
# stand-in tool finds its record file there (Windows' installer service would not).
record=$work/tool-calls.txt
export STANDIN_RECORD
STANDIN_RECORD=$(windows_path "$record")

msi=$work/QuarvelDemo.msi
bash "$here/../../packaging/msi/build.sh" "$build" "$msi"


msiexec() { # ACTION: /i or /x; prints msiexec's exit status
  local status=0
  "$wine" msiexec "$1" "$(windows_path "$msi")" /qn /l*v "$(windows_path "$work/msiexec-${1#/}.log")" \
    >/dev/null 2>&1 || status=$?
  echo "$status"
}
setting() {
  wine_out reg query 'HKLM\SOFTWARE\Corvanta\Quarvel\1\EvalApp' /v CurveFitDir |
    sed -n 's/^ *CurveFitDir *REG_SZ *//p'
}

# The folders as Windows names them for the product's architecture, and where
# they lie in the prefix.
program_files=$(wine_out cmd /c 'echo %ProgramFiles%')
install_dir="$program_files\\Corvanta\\Quarvel"
library_dir="$install_dir\\CurveFit"
runtime_dir="$program_files\\MathWorks\\MATLAB Component Runtime\\v72\\runtime\\win32"
drive_c=$(wine_out winepath -u 'C:\')
unix_path() { local path=${1#C:\\}; echo "$drive_c${path//\\//}"; }
install=$(unix_path "$install_dir")
library=$(unix_path "$library_dir")
runtime=$(unix_path "$runtime_dir")
newest="$library_dir\\Vellicor_2026.dll"

# The runtime is installed by its own setup; the test lays out its folder when
# missing and takes away only what it laid out, and the product's leftovers.
runtime_root=$(unix_path "$program_files\\MathWorks")
[ -e "$runtime_root" ] && made_runtime=false || made_runtime=true
finish() {
  status=$?
  if [ $failures -gt 0 ] || [ $status -ne 0 ]; then
    for log in "$work"/msiexec*.log; do
      [ -f "$log" ] && { echo "== the end of $(basename "$log")"; tr -d '\r\000' <"$log" | tail -n 40; }
    done
  fi
  "$wine" msiexec /x "$(windows_path "$msi")" /qn >/dev/null 2>&1 || true
  rm -rf "$work" "$(unix_path "$program_files\\Corvanta")"
  if $made_runtime; then rm -rf "$runtime_root"; fi
}
trap finish EXIT
mkdir -p "$runtime"
rm -rf "$(unix_path "$program_files\\Corvanta")"

expect_path_extended() {
  local paths
  [ -f "$record" ] || return 0
  paths=$(tr -d '\r' <"$record" | sed -n 's/^path=//p' | sort -u)
  [[ $paths == *";$runtime_dir" ]] && [ "$(wc -l <<<"$paths")" -eq 1 ] ||
    fail "the tool's PATH does not end in the runtime folder: $paths"
}


expect_removed() {
  expect_equal "msiexec /x, exit status" 0 "$(msiexec /x)"
  expect_gone "$install/Lumedrin.exe"
  expect_gone "$library/mwregsvr.exe"
  expect_gone "$library/Vellicor_2026.dll"
  expect_equal "the library folder setting after removal" "" "$(setting)"
}

FreshInstall() {
  expect_equal "msiexec /i, exit status" 0 "$(msiexec /i)"
  expect_file "$install/Lumedrin.exe"
  expect_file "$library/mwregsvr.exe"
  expect_file "$library/Vellicor_2026.dll"
  expect_equal "the library folder setting" "$library_dir" "$(setting)"
  expect_equal "the tool's calls" "$newest in $library_dir" "$(tool_calls)"
  expect_path_extended
  expect_equal "the log beside the product" \
    "$(register_lines; unregister_head; echo 'No old dll found! Exit!!')" "$(log_lines)"
  expect_equal "logs elsewhere" "" "$(stray_logs)"

  # Removing the product runs nothing; the log is not the setup's file, so it stays.
  expect_removed
  expect_equal "the tool's calls after removal" "$newest in $library_dir" "$(tool_calls)"
  expect_file "$install/Lumedrin.log"
}

UpgradeOverAnEarlierVersion() {
  lay_out_earlier_version

  expect_equal "msiexec /i, exit status" 0 "$(msiexec /i)"
  expect_equal "the tool's calls" "$(upgrade_tool_calls)" "$(tool_calls)"
  expect_path_extended
  expect_gone "$library/Vellicor_2019.dll"
  expect_gone "$library/Vellicor_mcr"
  expect_file "$library/Vellicor_2026.dll"
  expect_file "$library/mwregsvr.exe"
  expect_equal "the log beside the product" "$(upgrade_lines)" "$(log_lines)"
  expect_equal "logs elsewhere" "" "$(stray_logs)"
  expect_removed
}

# Lumedrin ends with status 1, and starts nothing, when it cannot write its log
# (here a folder holds the log's name): the setup fails and is rolled back.
# Windows' msiexec then ends with 1603, Wine's with 1627; a Linux caller sees
# either modulo 256.
AFailedRunFailsTheSetup() {
  mkdir -p "$install/Lumedrin.log"
  local status
  status=$(msiexec /i)
  [ "$status" -ne 0 ] || fail "msiexec /i, exit status: expected a failure, got 0"
  expect_equal "the tool's calls" "" "$(tool_calls)"
  expect_gone "$install/Lumedrin.exe"
  expect_gone "$library/Vellicor_2026.dll"
  expect_equal "the library folder setting" "" "$(setting)"
  expect_equal "logs elsewhere" "" "$(stray_logs)"
}

"$scenario"
[ $failures -eq 0 ] && echo "MsiSetup.$scenario: passed"
exit $((failures > 0))
