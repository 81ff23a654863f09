#!/bin/bash
# The demonstration product's NSIS and Inno Setup setups (packaging/nsis,
# packaging/inno), run silently under Wine as a user's machine runs them: a
# fresh install into a folder with spaces and parentheses and its removal, an
# upgrade over what an earlier version left (its library dated later than
# the new one's maker's date too), an upgrade whose register run fails, an
# older library in use, a retire run that fails, and the register runs that
# fail: an unwritable log, a Lumedrin.exe that fails or cannot start (with
# its console window), a tool that fails or cannot start. Each checks the setup's exit status, what
# was run, the files and setting left and where Lumedrin's log is.
#   exe-setup.sh WINE_RUN BUILD FORM Build      builds FORM's setups into BUILD/setups/FORM
#   exe-setup.sh WINE_RUN BUILD FORM SCENARIO   runs a scenario with them
# WINE_RUN is the build folder's way to start a Windows program under Wine (the
# Windows tests' own prefix), BUILD the Windows build folder; FORM is nsis,
# inno-run (Lumedrin from [Run]) or inno-code (from [Code], checked); SCENARIO
# one of the functions at the end. LUMEDRIN_WINE_ARCH says which Wine runs the
# tests here (win32 or win64).
set -euo pipefail
wine=$1
build=$2
form=$3
scenario=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=setup-checks.sh
source "$here/setup-checks.sh"
setups=$build/setups/$form
case $form in
  nsis) test_name=NsisSetup.$scenario ;;
  inno-run) test_name=InnoSetup.RunForm.$scenario ;;
  inno-code) test_name=InnoSetup.CodeForm.$scenario ;;
esac

skip() { # REASON...: in GoogleTest's words, which scripts/test.sh reads for its list of skipped tests
  echo "$0:${BASH_LINENO[0]}: Skipped"
  printf '%s\n' "$@"
  echo "[  SKIPPED ] $test_name"
  exit 77
}
if [ "$form" = nsis ] && ! command -v makensis >/dev/null; then
  skip "makensis, which builds the NSIS setup, is not installed (package nsis)"
fi
if [ "$form" != nsis ] && [ "${LUMEDRIN_WINE_ARCH:-}" = win64 ]; then
  skip "Inno Setup's compiler ISCC.exe is a 32-bit program, and 32-bit Wine does not start here."
fi


if [ "$scenario" = Build ]; then
  rm -rf "$setups"
  mkdir -p "$setups"
  case $form in
    nsis) make=(bash "$here/../../packaging/nsis/build.sh" "$build") ;;
    inno-*) make=(bash "$here/../../packaging/inno/build.sh" "${form#inno-}" "$build") ;;
  esac
  "${make[@]}" "$setups/product.exe"
  # The checked forms also with a Lumedrin.exe that ends as the stand-in is
  # told (STANDIN_EXIT), one that is no program at all, and a tool that is none.
  if [ "$form" != inno-run ]; then
    printf 'not a program\r\n' >"$setups/not-a-program.txt"
    LUMEDRIN_EXE=$build/standin.exe "${make[@]}" "$setups/standin.exe"
    LUMEDRIN_EXE=$setups/not-a-program.txt "${make[@]}" "$setups/not-started.exe"
    LUMEDRIN_TOOL=$setups/not-a-program.txt "${make[@]}" "$setups/tool-not-started.exe"
  fi
  echo "$test_name: built $(cd "$setups" && echo *.exe)"
  exit 0
fi
[ -f "$setups/product.exe" ] || { echo "FAILED: $setups holds no setups (the Build test makes them)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$("$wine" --prefix)
drive_c=$(wine_drive_c "$prefix")
# The setup hands its environment down to what it runs: so the stand-in tool
# finds its record file.
record=$work/tool-calls.txt
export STANDIN_RECORD
STANDIN_RECORD=$(windows_path "$drive_c" "$record")


run_status() { # PROGRAM ARGUMENT...: prints its exit status; a dialog would hold it, so it has a limit
  local status=0
  # The setting that the scenario last saw is no longer known (see finish).
  rm -f "$work/setting"
  timeout 120 "$wine" "$@" >/dev/null 2>"$work/stderr.txt" || status=$?
  echo "$status"
}
# NSIS reads /D= and _?= unquoted and last, to the line's end. Wine quotes
# each argument that holds a space when it makes the command line, so such an
# argument goes in as its words.
unquoted() { local -a words; read -ra words <<<"$1"; printf '%s\n' "${words[@]}"; }
setup() { # SETUP [INSTALL_FOLDER [ARGUMENT...]]: runs it silently, prints its exit status
  local exe=$setups/$1.exe folder=${2:-}
  shift $(($# < 2 ? $# : 2))
  local -a args folder_args=()
  case $form in
    nsis) args=(/S)
      [ -n "$folder" ] && mapfile -t folder_args < <(unquoted "/D=$folder") ;;
    inno-*) args=(/VERYSILENT /SUPPRESSMSGBOXES /NORESTART "/LOG=$(windows_path "$drive_c" "$work/setup.log")")
      folder_args=(${folder:+"/DIR=$folder"}) ;;
  esac
  run_status "$(windows_path "$drive_c" "$exe")" "${args[@]}" "$@" "${folder_args[@]}"
}
settings_key='HKLM\SOFTWARE\Corvanta\Quarvel\1\EvalApp'
setting() { # and notes it for finish (this runs in a subshell)
  wine_out "$wine" reg query "$settings_key" /v CurveFitDir | sed -n 's/^ *CurveFitDir *REG_SZ *//p' |
    tee "$work/setting"
}

# The folders as Windows names them for the product's architecture, and where
# they lie in the prefix.
program_files=$(program_files_dir "$prefix")
unix_path() { host_path "$drive_c" "$1"; }
runtime_dir="$program_files\\MathWorks\\MATLAB Component Runtime\\v72\\runtime\\win32"
runtime=$(unix_path "$runtime_dir")
use_install_dir() { # FOLDER: where the scenario installs the product
  install_dir=$1
  library_dir="$install_dir\\CurveFit"
  install=$(unix_path "$install_dir")
  library=$(unix_path "$library_dir")
  newest="$library_dir\\Vellicor_2026.dll"
}
default_dir="$program_files\\Corvanta\\Quarvel"
# A folder with spaces and parentheses, as a user may choose.
chosen_dir='C:\Corvanta Apps (x86)\Quarvel (1)'
use_install_dir "$default_dir"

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
forget_files() { rm -rf "$(unix_path "$program_files\\Corvanta")" "$(unix_path 'C:\Corvanta Apps (x86)')"; }
finish() {
  status=$?
  release_file "$work"
  if [ $failures -gt 0 ] || [ $status -ne 0 ]; then
    [ -f "$work/setup.log" ] && { echo "== the end of the setup's log"; tr -d '\r' <"$work/setup.log" | tail -n 40; }
  fi
  forget_files
  # The product's key goes unless a passing scenario saw its setting gone
  # after the last setup it ran: the next scenario in this prefix must not
  # find it, and reg delete costs a Wine start.
  if [ "$failures" -gt 0 ] || [ "$status" -ne 0 ] ||
    [ ! -f "$work/setting" ] || [ -s "$work/setting" ]; then
    "$wine" reg delete 'HKLM\SOFTWARE\Corvanta' /f >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  if $made_runtime; then rm -rf "$runtime_root"; fi
}
trap finish EXIT
mkdir -p "$runtime"
forget_files

listing() { # FOLDER: what is in it, one name a line, folders with a slash; nothing when it is gone
  [ -d "$1" ] || return 0
  (cd "$1" && find . -mindepth 1 | sed 's|^\./||' | sort | while read -r name; do
    if [ -d "$name" ]; then echo "$name/"; else echo "$name"; fi
  done)
}
# FOLDER: its listing but the CurveFit folder's own line (its files stay
# listed), for an empty CurveFit that may stay. Under Wine a tool that has
# just ended keeps its image a moment longer, so that NSIS, which tries once,
# may find the tool's folder not yet empty: an empty CurveFit may stay
# (Windows lets go of an image before its process ends).
listing_but_curve_fit() { listing "$1" | { grep -vx 'CurveFit/' || true; }; }
# FOLDER EXPECTED [LISTING]: LISTING's (listing's) output for FOLDER once it is
# EXPECTED, or after 30 s. Inno Setup's uninstaller lets its caller go before
# it deletes itself and its folder.
settled_listing() {
  local found list=${3:-listing}
  [ "$form" = nsis ] && { "$list" "$1"; return; }
  for _ in $(seq 300); do
    found=$("$list" "$1")
    [ "$found" = "$2" ] && break
    sleep 0.1
  done
  echo "$found"
}

uninstaller=Uninstall.exe
[ "$form" = nsis ] || uninstaller=unins000.exe
installed_files() {
  printf '%s\n' CurveFit/ CurveFit/Vellicor_2026.dll CurveFit/mwregsvr.exe Lumedrin.exe Lumedrin.log
  [ "$form" = nsis ] && echo $uninstaller || printf '%s\n' unins000.dat $uninstaller
}

# Whatever went wrong, a failed setup leaves none of its files or its setting
# behind, and runs nothing after the failure. What may stay is the folder with
# whatever was there before (here what made the run fail), and with NSIS
# Lumedrin's log (Inno Setup's uninstaller, which takes the product away,
# takes the log too).
expect_rolled_back() { # STATUS LEFT_IN_THE_FOLDER [RUN_STATUS]: the failed run's own status, if known
  local why="the curve-fitting library is not registered"
  if [ "$form" = nsis ]; then
    expect_equal "the setup's exit status (2: aborted by the script)" 2 "$1"
    [ -n "${3:-}" ] && why="Lumedrin /status failed ($3): $why"
  else
    expect_equal "the setup's exit status (4: the [Code] form's failure)" 4 "$1"
    [ -n "${3:-}" ] && why="Lumedrin /status ended with $3: $why"
  fi
  # Silent, it says why where its caller looks: NSIS on standard error, Inno Setup in its log.
  local said=$work/stderr.txt
  [ "$form" = nsis ] || said=$work/setup.log
  grep -qF "$why" "$said" || fail "the setup did not say [$why]: $(tr -d '\r' <"$said")"
  # An empty CurveFit may stay: see listing_but_curve_fit.
  expect_equal "left in the install folder" "$2" \
    "$(settled_listing "$install" "$2" listing_but_curve_fit)"
  expect_equal "the library folder setting" "" "$(setting)"
  expect_equal "logs elsewhere" "" "$(strays)"
}
# CALLS: what the tool was asked by a setup that failed: CALLS, and with Inno
# Setup the unregistering of the installed library, since that setup removes
# the product with its uninstaller, which asks for it as any removal does.
failed_setup_calls() {
  [ -n "$1" ] && echo "$1"
  [ "$form" = nsis ] || unregister_installed_call "$library_dir"
}
# LINES: what Lumedrin's log says after the setup failed; Inno Setup's
# uninstaller took the log with the product (the setup's own says why).
expect_failed_run_log() {
  [ "$form" = nsis ] || return 0
  expect_equal "the log" "$1" "$(logged)"
}

FreshInstallThenRemoval() {
  use_install_dir "$chosen_dir"
  expect_equal "the setup's exit status" 0 "$(setup product "$install_dir")"
  expect_equal "the installed files" "$(installed_files)" "$(listing "$install")"
  expect_equal "the library folder setting" "$library_dir" "$(setting)"
  expect_equal "the tool's calls" "$newest in $library_dir" "$(calls)"
  expect_equal "the log beside the product" \
    "$(registered; retire_head; printf '%s\n' 'No old dll found! Exit!!' 'Exit status: 0')" \
    "$(logged)"
  expect_equal "logs elsewhere" "" "$(strays)"
  expect_equal "the default install folder" "" "$(listing "$(unix_path "$default_dir")")"
  # Inno Setup logs what a program it runs writes on standard output: the
  # lines that Lumedrin's /tee writes there.
  if [ "$form" != nsis ]; then
    grep -qF "Call registering:  \"$newest\"" "$work/setup.log" ||
      fail "the setup's log does not hold the register run's lines"
  fi

  # The uninstaller asks the tool to unregister the installed library while
  # the library is still there (the stand-in, told to hold it, finds it), runs
  # no Lumedrin, and takes the log too. Started in place, so that it is waited
  # for, NSIS's cannot delete itself: it and the folder go at the next restart
  # (wineboot -r here).
  local status
  if [ "$form" = nsis ]; then
    local -a in_place
    mapfile -t in_place < <(unquoted "_?=$install_dir")
    status=$(STANDIN_HOLD=$newest run_status "$(windows_path "$drive_c" "$install/$uninstaller")" /S \
      "${in_place[@]}")
    # An empty CurveFit may stay too: see listing_but_curve_fit.
    expect_equal "left by the uninstaller until the restart" "$uninstaller" \
      "$(listing_but_curve_fit "$install")"
    "$wine" wineboot -r >/dev/null 2>&1 || true
  else
    status=$(STANDIN_HOLD=$newest run_status "$(windows_path "$drive_c" "$install/$uninstaller")" \
      /VERYSILENT /SUPPRESSMSGBOXES /NORESTART)
    settled_listing "$install" "" >/dev/null
  fi
  expect_equal "the uninstaller's exit status" 0 "$status"
  expect_gone "$install"
  expect_equal "the library folder setting after removal" "" "$(setting)"
  expect_equal "the tool's calls after removal" \
    "$(echo "$newest in $library_dir"; unregister_installed_call "$library_dir")" "$(calls)"
  expect_equal "the library there when the tool was asked" yes "$(tool_found_held_file "$record")"
}

UpgradeOverAnEarlierVersion() { # [DATE]: the earlier library's last write
  lay_out_earlier_version "$library" "${1:-}"

  expect_equal "the setup's exit status" 0 "$(setup product)"
  expect_equal "the tool's calls" "$(upgrade_tool_calls "$library_dir")" "$(calls)"
  expect_equal "the installed files" "$(installed_files)" "$(listing "$install")"
  expect_equal "the library folder setting" "$library_dir" "$(setting)"
  expect_equal "the log beside the product" \
    "$(registered; retire_head; retire_lines "$library_dir"; echo 'Exit status: 0')" "$(logged)"
  expect_equal "logs elsewhere" "" "$(strays)"
}

# The earlier version's library was last written after the new library was
# built: the setup must give the new library the time it installs it, or
# Lumedrin registers the earlier one and the retire run deletes the new one.
UpgradeOverALaterDatedLibrary() { UpgradeOverAnEarlierVersion "$later_than_the_new_library"; }

# An upgrade whose register run fails (the tool ends with 5) leaves the
# earlier version as it was: its tool, its Lumedrin.exe and its setting are
# back, its library is there, and nothing asked to unregister it.
AFailedUpgradeKeepsTheEarlierVersion() {
  lay_out_earlier_version "$library"
  # The earlier version's own programs, told apart from the new ones by a last line.
  { cat "$build/standin.exe"; echo "earlier version"; } >"$library/mwregsvr.exe"
  { cat "$build/Lumedrin.exe"; echo "earlier version"; } >"$install/Lumedrin.exe"
  cp "$library/mwregsvr.exe" "$work/earlier-tool.exe"
  cp "$install/Lumedrin.exe" "$work/earlier-lumedrin.exe"
  "$wine" reg add "$settings_key" /v CurveFitDir /d "$library_dir" /f >/dev/null 2>&1
  local before
  # With Inno Setup the new uninstaller too: an upgrade adds to the earlier one's log.
  before=$({ listing "$install"; echo Lumedrin.log
    [ "$form" = nsis ] || printf '%s\n' unins000.dat unins000.exe; } | sort)

  local failed=2  # NSIS: aborted by the script; Inno Setup's [Code] form: 4
  [ "$form" = nsis ] || failed=4
  expect_equal "the setup's exit status" $failed "$(STANDIN_EXIT=5 setup product)"
  expect_equal "the tool's calls" "$newest in $library_dir" "$(calls)"
  expect_equal "left in the install folder" "$before" "$(listing "$install" | sort)"
  cmp -s "$work/earlier-tool.exe" "$library/mwregsvr.exe" || fail "the earlier version's tool is not back"
  cmp -s "$work/earlier-lumedrin.exe" "$install/Lumedrin.exe" ||
    fail "the earlier version's Lumedrin.exe is not back"
  expect_equal "the library folder setting" "$library_dir" "$(setting)"
}

# An older library that another program holds cannot be deleted now: Lumedrin
# has it deleted at the next restart and ends with 3010, and the setup asks
# for the restart. Silent, NSIS's setup ends with 3010 itself; Inno Setup's
# ends with 0 under /NORESTART, and with the code /RESTARTEXITCODE names.
AFileInUseAsksForARestart() {
  lay_out_earlier_version "$library"
  local older=$library/Vellicor_2019.dll
  local in_use
  in_use=$(retire_lines "$library_dir" "in use"; echo 'Exit status: 3010')
  hold_file "$wine" "$drive_c" "$build" "$work" "$older"

  # A Linux caller sees the status modulo 256: 3010 is 194.
  if [ "$form" = nsis ]; then
    expect_equal "the setup's exit status (3010: a restart is needed)" 194 "$(setup product)"
  else
    expect_equal "the setup's exit status under /NORESTART" 0 "$(setup product)"
    grep -q 'Need to restart Windows? Yes' "$work/setup.log" ||
      fail "the setup's log does not say that it needs a restart"
    expect_equal "the setup's exit status with /RESTARTEXITCODE=3010" 194 \
      "$(setup product "" /RESTARTEXITCODE=3010)"
    # Again: the older library is still there, the runtime folder is not.
    in_use=$(printf '%s\n' "$in_use"; registered; retire_head
      retire_lines "$library_dir" "in use" | sed '$d'
      printf '%s\n' "ERROR deleting Directory: $library_dir\\Vellicor_mcr" 'Exit status: 3010')
  fi
  release_file "$work"
  expect_equal "the log beside the product" "$(registered; retire_head; printf '%s\n' "$in_use")" \
    "$(logged)"
  expect_equal "the library folder setting" "$library_dir" "$(setting)"
  expect_file "$older"

  "$wine" wineboot -r >/dev/null 2>&1 || true
  expect_gone "$older"
  expect_file "$library/Vellicor_2026.dll"
}

# The retire run fails (5: an older library is read-only, so it can be neither
# deleted nor left to the next restart) after the new library is registered and
# the older one unregistered. Removing the product now would leave the
# registration naming a deleted file: the setup ends with 0, the product stays,
# and the setup says what failed where its caller looks: NSIS on standard
# error, Inno Setup in its log (the [Run] form only logs the exit code).
AFailedRetireRunKeepsTheProduct() {
  lay_out_earlier_version "$library"
  make_older_library_read_only "$library"

  expect_equal "the setup's exit status" 0 "$(setup product)"
  expect_equal "the installed files" "$({ installed_files; echo CurveFit/Vellicor_2019.dll; } | sort)" \
    "$(listing "$install" | sort)"
  expect_equal "the library folder setting" "$library_dir" "$(setting)"
  expect_equal "the tool's calls" "$(upgrade_tool_calls "$library_dir")" "$(calls)"
  expect_equal "the log beside the product" \
    "$(registered; retire_head; retire_lines "$library_dir" read-only; echo 'Exit status: 5')" \
    "$(logged)"
  local said=$work/setup.log why
  case $form in
    nsis) said=$work/stderr.txt
      why="Lumedrin /u /status failed (5): older curve-fitting libraries may remain" ;;
    inno-code) why="Lumedrin /u /status ended with 5: older curve-fitting libraries may remain" ;;
    inno-run) why="Process exit code: 5" ;;
  esac
  grep -qF "$why" "$said" || fail "the setup did not say [$why]: $(tr -d '\r' <"$said")"
}

# Lumedrin ends with status 1, and starts nothing, when it cannot write its log
# (here a folder holds the log's name).
AFailedRunFailsTheSetup() {
  mkdir -p "$install/Lumedrin.log"
  expect_rolled_back "$(setup product)" "Lumedrin.log/"
  expect_equal "the tool's calls" "$(failed_setup_calls "")" "$(calls)"
}

# A Lumedrin.exe that ends with 1 (the stand-in, which notes each run): the
# setup fails at once, without the /u run.
# It runs with no console window shown (a console program that a setup
# starts plainly gets one, which an unattended install would leave open).
NoRetireRunAfterAFailedRegisterRun() {
  expect_rolled_back "$(STANDIN_CONSOLE=1 STANDIN_EXIT=1 setup standin)" ""
  expect_equal "what was run" "$(failed_setup_calls "/status /tee in $install_dir")" "$(calls)"
  # Hidden (a console made hidden, as nsExec makes it) or none (CREATE_NO_WINDOW).
  local console
  console=$(console_windows "$record" | head -n 1)
  [[ $console == hidden || $console == none ]] || fail "the run's console window: $console"
}

# Starting it fails: the setup must not take that for success.
ALumedrinThatCannotStartFailsTheSetup() {
  expect_rolled_back "$(setup not-started)" ""
  expect_equal "the tool's calls" "$(failed_setup_calls "")" "$(calls)"
}

# The tool ends with 5: Lumedrin's register run ends with 4, and the setup
# fails without the /u run.
AToolThatFailsFailsTheSetup() {
  local left=
  [ "$form" = nsis ] && left=Lumedrin.log
  expect_rolled_back "$(STANDIN_EXIT=5 setup product)" "$left" 4
  expect_equal "the tool's calls" "$(failed_setup_calls "$newest in $library_dir")" "$(calls)"
  expect_failed_run_log "$(registered | sed '$d'; printf '%s\n' 'Tool exit code: 5' 'Exit status: 4')"
}

# The setup's tool is no program: Lumedrin's register run ends with 3, as for
# a tool that is missing, and the setup fails.
AToolThatCannotStartFailsTheSetup() {
  local left=
  [ "$form" = nsis ] && left=Lumedrin.log
  expect_rolled_back "$(setup tool-not-started)" "$left" 3
  expect_failed_run_log "$(registered | sed '$d' | sed '$d'; printf '%s\n' \
    'ShellExecuteExW result: failed' 'Call registering failed!' 'Exit status: 3')"
}

"$scenario"
[ $failures -eq 0 ] && echo "$test_name: passed"
exit $((failures > 0))
