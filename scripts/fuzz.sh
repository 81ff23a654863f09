#!/bin/bash
# Runs each fuzz target for the given number of seconds (default 30) from its
# seed corpus, in a working copy so that the repository's seeds stay small.
# A second argument caps the number of inputs instead: fuzz.sh 0 10000000.
# A target's dictionary, fuzz/<corpus>.dict, is passed when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
runs=${2:--1}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null
status=0
for pair in RegistryFile:registry_file CommandLine:command_line; do
  target=${pair%%:*} corpus=${pair##*:}
  work=build/fuzz/work-$corpus
  mkdir -p "$work"
  options=(-max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048
    -artifact_prefix=build/fuzz/)
  [ -f "fuzz/$corpus.dict" ] && options+=(-dict="fuzz/$corpus.dict")
  if build/fuzz/fuzz_"$target" "${options[@]}" "$work" "fuzz/corpus/$corpus" \
      >build/fuzz/"$target".log 2>&1; then
    echo "fuzz $target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' build/fuzz/"$target".log)," \
      "$(grep -o 'cov: [0-9]* ft: [0-9]*' build/fuzz/"$target".log | tail -n 1)"
  else
    echo "fuzz $target: FAILED (see build/fuzz/$target.log)"
    tail -n 30 build/fuzz/"$target".log
    status=1
  fi
done
exit $status
