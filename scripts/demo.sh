#!/usr/bin/env bash
# Runs the kit's demonstration programs from a finished build.
set -euo pipefail
build=${1:-build}
echo "== kit tour: strings, return codes, dates and slot paths"
"$build/examples/kit_tour"
