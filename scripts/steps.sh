# Sourced by the scripts: long steps say when they start and how long they took,
# so that minutes of building or installing never pass in silence.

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
