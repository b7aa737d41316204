#!/usr/bin/env bash
# Two builds of qzframe (one may run under a runner such as wine) must print the same JSON form
# of one frame file, line ends aside (the dump shows addresses, which differ by nature).
#   frame_tool.sh FILE "RUNNER_A" QZFRAME_A "RUNNER_B" QZFRAME_B
set -euo pipefail
file=$1; runner_a=$2; tool_a=$3; runner_b=$4; tool_b=$5
for command in json; do
  a=$($runner_a "$tool_a" "$command" "$file" | tr -d '\r')
  b=$($runner_b "$tool_b" "$command" "$file" | tr -d '\r')
  if [ "$a" != "$b" ]; then
    echo "qzframe $command differs:"; diff <(echo "$a") <(echo "$b") || true
    exit 1
  fi
done
echo "both tools print the same JSON form"
