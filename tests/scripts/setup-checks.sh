# shellcheck shell=bash
# What the setup tests (msi-setup.sh, exe-setup.sh) check with, sourced by
# both; they set wine, work, record, install, drive_c, runtime_dir, library,
# library_dir and newest before calling these.

failures=0
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
expect_equal() { # WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] && return 0
  if [[ "$2$3" == *$'\n'* ]]; then
    fail "$1, expected (<) and found (>):"
    diff <(echo "$2") <(echo "$3") | sed -n 's/^[<>]/  &/p' || true
  else
    fail "$1: expected [$2], found [$3]"
  fi
}
expect_file() { [ -f "$1" ] || fail "$1 is missing"; }
expect_gone() { [ ! -e "$1" ] || fail "$1 is still there"; }
# A program's output, through a file (Wine's own processes may outlive it);
# Wine's programs write CR LF.
wine_out() {
  "$wine" "$@" >"$work/out.txt" 2>/dev/null || true
  tr -d '\r' <"$work/out.txt"
}
# What was run, one line per run: its arguments, then its folder.
tool_calls() {
  [ -f "$record" ] || return 0
  tr -d '\r' <"$record" | awk '
    /^run$/ { if (line != "") print line; line = "" ; next }
    /^arg=/ { line = line substr($0, 5) " "; next }
    /^cwd=/ { line = line "in " substr($0, 5); next }
    END { if (line != "") print line }'
}
# The log's lines without the "Start logging: <date time>" lines.
log_lines() { tr -d '\r' <"$install/Lumedrin.log" | grep -v '^Start logging: '; }
# Every Lumedrin.log in the prefix, but the one beside the product.
stray_logs() { find "$drive_c" -name Lumedrin.log ! -path "$install/Lumedrin.log"; }
register_lines() {
  printf '%s\n' "" "Registering" "Set current dir: $runtime_dir" \
    "Read curve fit dir: $library_dir\\" "Get latest curvefit dll: $newest" \
    "Call registering:  \"$newest\"" "ShellExecuteExW result: succeded"
}
unregister_head() {
  printf '%s\n' "" "Unregistering" "Set current dir: $runtime_dir" \
    "Read curve fit dir: $library_dir\\" "Get all old curvefit dlls."
}
# What an earlier version left: an older library and the runtime folder.
lay_out_earlier_version() {
  mkdir -p "$library/Vellicor_mcr/bin"
  echo "runtime data" >"$library/Vellicor_mcr/bin/runtime.dat"
  echo "Vellicor curve-fitting library, 2019" >"$library/Vellicor_2019.dll"
  touch -d "2019-03-01 10:00" "$library/Vellicor_2019.dll"
}
# What an upgrade over that earlier version asks of the tool and logs.
upgrade_tool_calls() {
  printf '%s\n' "$newest in $library_dir" "/u $library_dir\\Vellicor_2019.dll in $library_dir"
}
upgrade_lines() {
  local older="$library_dir\\Vellicor_2019.dll"
  register_lines
  unregister_head
  printf '%s\n' "File: $older" "Call unregistering:  /u \"$older\"" \
    "ShellExecuteExW result: succeded" "File $older deleted" \
    "Directory $library_dir\\Vellicor_mcr deleted"
}
