#!/bin/bash
# The demonstration product's setup (packaging/msi), built with wixl and run by
# Wine's msiexec as a user's machine runs it: a fresh install, an upgrade over
# what an earlier version left (its library dated later than the new one's
# maker's date too), a major upgrade over an earlier MSI, an install with
# rollback disabled, one that fails after the register run, an older library
# in use (msiexec ends with 3010), a retire run that fails, a removal, and
# the register runs that fail: an unwritable log, a tool that fails or
# cannot start. Each checks msiexec's exit status, what the
# registration tool was asked to do, the files left and where Lumedrin's log is.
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
prefix=$("$wine" --prefix)
drive_c=$(wine_drive_c "$prefix")
# Wine's msiexec hands its environment down to the custom actions, so the
# stand-in tool finds its record file there (Windows' installer service would not).
record=$work/tool-calls.txt
export STANDIN_RECORD
STANDIN_RECORD=$(windows_path "$drive_c" "$record")

msi=$work/QuarvelDemo.msi
bash "$here/../../packaging/msi/build.sh" "$build" "$msi"


msiexec() { # ACTION [MSI [PROPERTY=VALUE...]]: /i or /x; prints msiexec's exit status
  local status=0 package=${2:-$msi}
  "$wine" msiexec "$1" "$(windows_path "$drive_c" "$package")" /qn "${@:3}" \
    /l*v "$(windows_path "$drive_c" "$work/msiexec-${1#/}.log")" >/dev/null 2>&1 || status=$?
  # What the scenario leaves installed, for finish (this runs in a subshell).
  # 1641 and 3010 are successes that call for a restart, seen here modulo 256.
  case $1$status in
    /i0 | /i105 | /i194) touch "$package.installed" ;;
    /x0 | /x105 | /x194) rm -f "$package.installed" ;;
  esac
  echo "$status"
}
setting() {
  wine_out "$wine" reg query 'HKLM\SOFTWARE\Corvanta\Quarvel\1\EvalApp' /v CurveFitDir |
    sed -n 's/^ *CurveFitDir *REG_SZ *//p'
}

# The folders as Windows names them for the product's architecture, and where
# they lie in the prefix.
program_files=$(program_files_dir "$prefix")
install_dir="$program_files\\Corvanta\\Quarvel"
library_dir="$install_dir\\CurveFit"
runtime_dir="$program_files\\MathWorks\\MATLAB Component Runtime\\v72\\runtime\\win32"
unix_path() { host_path "$drive_c" "$1"; }
install=$(unix_path "$install_dir")
library=$(unix_path "$library_dir")
runtime=$(unix_path "$runtime_dir")
newest="$library_dir\\Vellicor_2026.dll"

# What this script checks with, on its own folders.
calls() { tool_calls "$record"; }
logged() { log_lines "$install"; }
strays() { stray_logs "$drive_c" "$install"; }
registered() { register_lines "$runtime_dir" "$library_dir"; }
retire_head() { unregister_head "$runtime_dir" "$library_dir"; }

# The runtime is installed by its own setup; the test lays out its folder when
# missing and takes away only what it laid out, and the product's leftovers.
runtime_root=$(unix_path "$program_files\\MathWorks")
[ -e "$runtime_root" ] && made_runtime=false || made_runtime=true
finish() {
  status=$?
  release_file "$work"
  if [ $failures -gt 0 ] || [ $status -ne 0 ]; then
    for log in "$work"/msiexec*.log; do
      [ -f "$log" ] && { echo "== the end of $(basename "$log")"; tr -d '\r\000' <"$log" | tail -n 40; }
    done
  fi
  # A product that this scenario left installed goes, and after a failure
  # every product that it built, installed or not: one left behind would keep
  # the files its components share with the next scenario's in this prefix.
  # A passing scenario that removed its product, or saw its setup fail and
  # rolled back, checked that itself, and msiexec registers no product whose
  # setup failed: removing it again would only cost a Wine start.
  for package in "$work"/*.msi; do
    if [ "$failures" -gt 0 ] || [ "$status" -ne 0 ] || [ -f "$package.installed" ]; then
      "$wine" msiexec /x "$(windows_path "$drive_c" "$package")" /qn >/dev/null 2>&1 || true
    fi
  done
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


# LOG: the custom actions that msiexec ran from its script (from
# InstallFinalize on; those before it only scheduled them), in order.
script_actions() {
  tr -d '\r\000' <"$1" | awk '
    /^Action start [0-9:]*: InstallFinalize\.$/ { running = 1 }
    running && /^Action start [0-9:]*: (RegisterNewestLibrary|FailAfterRegistering|UndoRegistration|RegisterEarlierLibrary|Retire[A-Za-z]*)\.$/ {
      name = $4; sub(/\.$/, "", name); print name }'
}

# Removal asks the tool to unregister the installed library while the library
# is still there (the stand-in, told to hold it, finds it), then deletes the
# product's files and setting.
expect_removed() {
  expect_equal "msiexec /x, exit status" 0 "$(STANDIN_HOLD=$newest msiexec /x)"
  expect_equal "the tool's last call, at removal" "$(unregister_installed_call "$library_dir")" \
    "$(calls | tail -n 1)"
  expect_equal "the library there when the tool was asked" yes "$(tool_found_held_file "$record")"
  expect_gone "$install/Lumedrin.exe"
  expect_gone "$library/mwregsvr.exe"
  expect_gone "$library/Vellicor_2026.dll"
  expect_equal "the library folder setting after removal" "" "$(setting)"
}

# A setup that failed and was rolled back: none of its files or its setting
# stays, whatever Lumedrin left. Windows' msiexec then ends with 1603, Wine's
# with 1627; a Linux caller sees either modulo 256.
expect_rolled_back() { # STATUS
  [ "$1" -ne 0 ] || fail "msiexec /i, exit status: expected a failure, got 0"
  expect_gone "$install/Lumedrin.exe"
  expect_gone "$library/Vellicor_2026.dll"
  expect_gone "$library/mwregsvr.exe"
  expect_equal "the library folder setting" "" "$(setting)"
  expect_equal "logs elsewhere" "" "$(strays)"
}

FreshInstall() {
  expect_equal "msiexec /i, exit status" 0 "$(msiexec /i)"
  expect_file "$install/Lumedrin.exe"
  expect_file "$library/mwregsvr.exe"
  expect_file "$library/Vellicor_2026.dll"
  expect_equal "the library folder setting" "$library_dir" "$(setting)"
  expect_equal "the tool's calls" "$newest in $library_dir" "$(calls)"
  expect_path_extended
  expect_equal "the log beside the product" \
    "$(registered; retire_head; printf '%s\n' 'No old dll found! Exit!!' 'Exit status: 0')" \
    "$(logged)"
  expect_equal "logs elsewhere" "" "$(strays)"

  # Removal runs no Lumedrin, only the tool; the log is not the setup's file, so it stays.
  expect_removed
  expect_equal "the tool's calls after removal" \
    "$(echo "$newest in $library_dir"; unregister_installed_call "$library_dir")" "$(calls)"
  expect_file "$install/Lumedrin.log"
}

UpgradeOverAnEarlierVersion() { # [DATE]: the earlier library's last write
  lay_out_earlier_version "$library" "${1:-}"

  expect_equal "msiexec /i, exit status" 0 "$(msiexec /i)"
  expect_equal "the tool's calls" "$(upgrade_tool_calls "$library_dir")" "$(calls)"
  expect_path_extended
  expect_gone "$library/Vellicor_2019.dll"
  expect_gone "$library/Vellicor_mcr"
  expect_file "$library/Vellicor_2026.dll"
  expect_file "$library/mwregsvr.exe"
  expect_equal "the log beside the product" \
    "$(registered; retire_head; retire_lines "$library_dir"; echo 'Exit status: 0')" "$(logged)"
  expect_equal "logs elsewhere" "" "$(strays)"
  # Both runs' lines reach the MSI log too: /tee writes them on standard
  # output, and the DLL action that runs Lumedrin logs each one.
  local line msi_log
  msi_log=$(tr -d '\r\000' <"$work/msiexec-i.log")
  for line in "Call registering:  \"$newest\"" "File $library_dir\\Vellicor_2019.dll deleted"; do
    [[ $msi_log == *"$line"* ]] || fail "the MSI log lacks [$line]"
  done
  expect_removed
}

# The earlier version's library was last written after the new library came
# from its maker: the MSI holds the time the library had when the MSI was
# built, so the new library must carry that build's time (packaging/msi
# stamps it), or Lumedrin registers the earlier one and retires the new one.
UpgradeOverALaterDatedLibrary() { UpgradeOverAnEarlierVersion "$later_than_the_new_library"; }

# An earlier version that its own MSI installed (0.9.0, Vellicor_2025.dll) is
# removed by the new MSI's major upgrade before the new files go in: its
# removal asks the tool to unregister its library and deletes it, then the
# new library is registered, and the retire run finds nothing older. Only
# the new product stays installed.
MajorUpgradeOverAnEarlierMsi() {
  local earlier=$work/earlier.msi
  LUMEDRIN_LIBRARY=Vellicor_2025.dll LUMEDRIN_VERSION=0.9.0 \
    bash "$here/../../packaging/msi/build.sh" "$build" "$earlier"
  expect_equal "msiexec /i the earlier version, exit status" 0 "$(msiexec /i "$earlier")"
  expect_equal "msiexec /i, exit status" 0 "$(msiexec /i)"
  # The earlier product went with the upgrade: finish need not remove it.
  rm -f "$earlier.installed"
  local older="$library_dir\\Vellicor_2025.dll"
  expect_equal "the tool's calls" \
    "$(printf '%s\n' "$older in $library_dir" "/u $older in $library_dir" "$newest in $library_dir")" \
    "$(calls)"
  expect_gone "$library/Vellicor_2025.dll"
  expect_file "$library/Vellicor_2026.dll"
  expect_equal "the retire run's end" "No old dll found! Exit!!" "$(logged | tail -n 2 | head -n 1)"
  expect_removed
}

# Where rollback is disabled, Windows Installer runs no commit action: the
# retire run then runs as an ordinary deferred action, and still retires.
ARetireRunWithRollbackDisabled() {
  lay_out_earlier_version "$library"
  expect_equal "msiexec /i DISABLEROLLBACK=1, exit status" 0 "$(msiexec /i "$msi" DISABLEROLLBACK=1)"
  expect_equal "the tool's calls" "$(upgrade_tool_calls "$library_dir")" "$(calls)"
  expect_gone "$library/Vellicor_2019.dll"
  expect_file "$library/Vellicor_2026.dll"
  expect_removed
}

# An upgrade whose install fails after the register run (here a later
# deferred action that fails: Lumedrin with a time limit out of range, which
# ends with 1 before it starts anything; Wine's msiexec takes a program that
# cannot start for success) rolls back: nothing was retired (the retire run
# is a commit action), the older library and the runtime folder are in place,
# and the rollback runs UndoRegistration, then RegisterEarlierLibrary. Wine's
# rollback removes the new files before it runs them, so the programs they
# name cannot start there and the tool is asked nothing more (see
# docs/wine-and-windows.md); on Windows they run while their files are there.
AnInstallThatFailsAfterTheRegisterRunUndoesIt() {
  lay_out_earlier_version "$library"
  local failing=$work/fails-after-registering.msi
  cp "$msi" "$failing"
  msibuild "$failing" \
    -q "INSERT INTO CustomAction (Action, Type, Source, Target)
        VALUES ('FailAfterRegistering', 1058, 'INSTALLDIR', '\"[#LumedrinExe]\" /timeout:0')" \
    -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence)
        VALUES ('FailAfterRegistering', 'NOT REMOVE~=\"ALL\"', 5010)"

  local status
  status=$(msiexec /i "$failing")
  [ "$status" -ne 0 ] || fail "msiexec /i, exit status: expected a failure, got 0"
  expect_equal "the tool's first call" "$newest in $library_dir" "$(calls | head -n 1)"
  calls | grep -qF "Vellicor_2019" && fail "the tool was asked about the older library: $(calls)"
  expect_file "$library/Vellicor_2019.dll"
  expect_file "$library/Vellicor_mcr/bin/runtime.dat"
  expect_gone "$library/Vellicor_2026.dll"
  expect_equal "the custom actions run by the script, in order" \
    "$(printf '%s\n' RegisterNewestLibrary FailAfterRegistering UndoRegistration RegisterEarlierLibrary)" \
    "$(script_actions "$work/msiexec-i.log")"
}

# An older library that another program holds goes at the next restart. The
# retire run ends with 3010; its action leaves a mark, and the action after
# InstallFinalize asks Windows Installer for the restart, so msiexec ends
# with 3010 (194 to a Linux caller) and takes the mark away.
AFileInUseGoesAtTheNextRestart() {
  lay_out_earlier_version "$library"
  hold_file "$wine" "$drive_c" "$build" "$work" "$library/Vellicor_2019.dll"

  expect_equal "msiexec /i, exit status (3010: a restart is needed)" 194 "$(msiexec /i)"
  expect_gone "$install/Lumedrin.restart"
  release_file "$work"
  expect_equal "the log beside the product" \
    "$(registered; retire_head; retire_lines "$library_dir" "in use"; echo 'Exit status: 3010')" \
    "$(logged)"
  expect_file "$library/Vellicor_2019.dll"
  "$wine" wineboot -r >/dev/null 2>&1 || true
  expect_gone "$library/Vellicor_2019.dll"
  expect_removed
}

# The retire run fails (5: an older library is read-only, so it can be neither
# deleted nor left to the next restart) after the new library is registered and
# the older one unregistered. Rolling the product back now would leave the
# registration naming a deleted file: the setup succeeds, the product stays and
# works, and Lumedrin's log beside it says what failed.
AFailedRetireRunKeepsTheProduct() {
  lay_out_earlier_version "$library"
  make_older_library_read_only "$library"

  expect_equal "msiexec /i, exit status" 0 "$(msiexec /i)"
  expect_file "$install/Lumedrin.exe"
  expect_file "$library/mwregsvr.exe"
  expect_file "$library/Vellicor_2026.dll"
  expect_equal "the library folder setting" "$library_dir" "$(setting)"
  expect_equal "the tool's calls" "$(upgrade_tool_calls "$library_dir")" "$(calls)"
  expect_file "$library/Vellicor_2019.dll"
  expect_equal "the log beside the product" \
    "$(registered; retire_head; retire_lines "$library_dir" read-only; echo 'Exit status: 5')" \
    "$(logged)"
  expect_removed
}

# Lumedrin ends with status 1, and starts nothing, when it cannot write its log
# (here a folder holds the log's name): the setup fails and is rolled back.
AFailedRunFailsTheSetup() {
  mkdir -p "$install/Lumedrin.log"
  expect_rolled_back "$(msiexec /i)"
  expect_equal "the tool's calls" "" "$(calls)"
}

# The tool ends with 5: the register run ends with 4, and the setup fails
# and is rolled back without the retire run.
AToolThatFailsFailsTheSetup() {
  expect_rolled_back "$(STANDIN_EXIT=5 msiexec /i)"
  expect_equal "the tool's calls" "$newest in $library_dir" "$(calls)"
  expect_equal "the log" \
    "$(registered | sed '$d'; printf '%s\n' 'Tool exit code: 5' 'Exit status: 4')" "$(logged)"
}

# The setup's tool is no program: the register run ends with 3, as for a tool
# that is missing, and the setup fails and is rolled back.
AToolThatCannotStartFailsTheSetup() {
  printf 'not a program\r\n' >"$work/not-a-program.txt"
  LUMEDRIN_TOOL=$work/not-a-program.txt bash "$here/../../packaging/msi/build.sh" "$build" \
    "$work/tool-not-started.msi"
  expect_rolled_back "$(msiexec /i "$work/tool-not-started.msi")"
  expect_equal "the log" \
    "$(registered | sed '$d' | sed '$d'; printf '%s\n' 'ShellExecuteExW result: failed' \
      'Call registering failed!' 'Exit status: 3')" "$(logged)"
}

"$scenario"
[ $failures -eq 0 ] && echo "MsiSetup.$scenario: passed"
exit $((failures > 0))
