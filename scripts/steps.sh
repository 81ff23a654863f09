# Sourced by the scripts: long steps say when they start and how long they took,
# so that minutes of building or installing never pass in silence; and the tests
# that were skipped, with their reasons.

# Prints seconds as "42 s" or "3 min 05 s".
duration() {
  local s=$1
  if [ "$s" -lt 60 ]; then
    echo "$s s"
  else
    printf '%d min %02d s\n' $((s / 60)) $((s % 60))
  fi
}

# step_run TITLE COMMAND...: prints "== TITLE", runs the command with no input,
# then its time, or FAILED with its time, after the title without its
# parenthesis. Returns the command's status.
step_run() {
  local title=$1 start=$SECONDS status=0
  shift
  echo "== $title"
  title=${title%% (*}
  "$@" </dev/null || status=$?
  if [ $status -eq 0 ]; then
    echo "   $title: done in $(duration $((SECONDS - start)))"
  else
    echo "   $title: FAILED after $(duration $((SECONDS - start)))"
  fi
  return $status
}

# skipped PRESET: the tests of that build that did not run, with their reasons.
# CTest lists the tests that did not run in LastTestsDisabled.log; a test that
# skipped itself says why in its output (GTEST_SKIP's message, after the line
# "<file>:<line>: Skipped"), which CTest keeps in LastTest.log.
skipped() {
  local dir=build/$1/Testing/Temporary
  [ -s "$dir/LastTestsDisabled.log" ] || return 0
  tr -d '\r' <"$dir/LastTest.log" | awk -v build="$1" '
    FNR == NR && /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); test = $0; next }
    FNR == NR && /: Skipped$/ { reading = 1; next }
    FNR == NR && reading && /^\[  SKIPPED \]/ { reading = 0; next }
    FNR == NR && reading { text = reason[test]; reason[test] = (text == "" ? $0 : text " " $0); next }
    FNR == NR { next }
    { sub(/^[0-9]+:/, "")
      printf "  %-12s %s: %s\n", build, $0, ($0 in reason ? reason[$0] : "did not run (no reason in its output)") }
  ' - "$dir/LastTestsDisabled.log"
}

# failed PRESET: the tests of that build that failed, each with what it said
# (its output without GoogleTest's framing, at most 40 lines), from CTest's
# LastTestsFailed.log and LastTest.log.
failed() {
  local dir=build/$1/Testing/Temporary
  [ -s "$dir/LastTestsFailed.log" ] || return 0
  tr -d '\r' <"$dir/LastTest.log" | awk -v build="$1" '
    FNR == NR { if (!($0 ~ /^[0-9]+:/)) next; sub(/^[0-9]+:/, ""); want[$0] = 1; next }
    /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); test = $0; next }
    /^Output:$/ { if (test in want) { printf "  %-12s %s:\n", build, test; reading = 1; shown = 0; skip = 1 }; next }
    reading && skip { skip = 0; next }
    reading && /^<end of output>$/ { reading = 0; if (shown == 40) print "      ..."; next }
    reading && /^(\[ *(RUN|OK|PASSED|=+|-+) *\]|Running main\(\)|Note: Google Test filter|$)/ { next }
    reading && shown < 40 { print "      " $0; shown++ }
  ' "$dir/LastTestsFailed.log" -
}
