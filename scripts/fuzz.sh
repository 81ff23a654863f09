#!/bin/bash
# Runs each fuzz target for the given number of seconds (default 30) from its
# seed corpus, in a working copy so that the repository's seeds stay small.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null
status=0
for pair in LogReader:log_reader RegistryFile:registry_file CommandLine:command_line; do
  target=${pair%%:*} corpus=${pair##*:}
  work=build/fuzz/work-$corpus
  mkdir -p "$work"
  if build/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=build/fuzz/ "$work" "fuzz/corpus/$corpus" >build/fuzz/"$target".log 2>&1; then
    echo "fuzz $target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' build/fuzz/"$target".log)"
  else
    echo "fuzz $target: FAILED (see build/fuzz/$target.log)"
    tail -n 30 build/fuzz/"$target".log
    status=1
  fi
done
exit $status
