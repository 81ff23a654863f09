#!/bin/bash
# The error report's address, turned into a source line as a user would do it
# (scripts/crash-address.sh), names the statement that failed: a run whose log
# cannot be created names the throw after the failed open in RunLog::Open.
#   report-address.sh <build folder>    (a Windows build, with its wine-run.sh)
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "$build/report-address-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/Lumedrin.log"  # a folder in the log's place: the log cannot be created

status=0
(cd "$work" && "$build/wine-run.sh" "$build/Lumedrin.exe") >"$work/out" 2>"$work/err" || status=$?
report=$(tr -d '\r' <"$work/err")
echo "report: $report"
[ "$status" -eq 1 ] || { echo "exit status $status, not 1"; exit 1; }
address=$(sed -n 's/^Exception FileCreateError in module Lumedrin.exe at \([0-9A-F]*\)\.$/\1/p' <<<"$report")
[ -n "$address" ] || { echo "no FileCreateError report"; exit 1; }

named=$(bash "$source_dir/scripts/crash-address.sh" "$build/Lumedrin.exe" "$address")
echo "crash-address.sh: $named"
line=$(grep -n 'if (!file) throw FileCreateError' "$source_dir/src/core/RunLog.cpp" | cut -d: -f1)
grep -q "RunLog::Open" <<<"$named" || { echo "does not name RunLog::Open"; exit 1; }
grep -q "RunLog.cpp:$line\b" <<<"$named" || { echo "does not name RunLog.cpp:$line"; exit 1; }
echo "names RunLog.cpp:$line"
