#!/usr/bin/env bash
# Two builds of the frame-file check (one may run under a runner such as wine) each write the
# frame; the files must be byte for byte the same, and each build must read the other's.
#   frame_files.sh SCRATCH "RUNNER_A" PROGRAM_A "RUNNER_B" PROGRAM_B
set -euo pipefail
scratch=$1; runner_a=$2; program_a=$3; runner_b=$4; program_b=$5
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch"
$runner_a "$program_a" write a.qz
$runner_b "$program_b" write b.qz
cmp a.qz b.qz
$runner_a "$program_a" read b.qz
$runner_b "$program_b" read a.qz
echo "frame files agree ($(stat -c %s a.qz) bytes)"
