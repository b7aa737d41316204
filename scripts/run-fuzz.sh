#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, each on its seed corpus.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
shopt -s nullglob
for f in "$build"/fuzz/qz_fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  seeds="fuzz/corpus/${name#qz_fuzz_}"
  work="$build/fuzz/work-${name#qz_fuzz_}"
  mkdir -p "$work" fuzz/artifacts
  echo "== $name for ${seconds}s"
  dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  "$f" -max_total_time="$seconds" -artifact_prefix=fuzz/artifacts/ "${dirs[@]}"
done
