#!/usr/bin/env bash
# Runs the kit's demonstration programs from a finished build.
set -euo pipefail
build=${1:-build}
echo "== kit tour: strings, return codes, dates and slot paths"
"$build/examples/kit_tour"

echo "== broker tour: two applications through the bundled broker"
work=$(mktemp -d)
broker_pid=
cleanup() { [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
QZ_PIPE_DIR="$work" "$build/tools/qzbroker/qzbroker" --port 0 --db "$work/broker.db" \
  --log-file "$work/broker.log" > "$work/listening" &
broker_pid=$!
for _ in $(seq 100); do grep -q "listening on tcp" "$work/listening" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.*listening on tcp 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/listening")
[ -n "$port" ] || { echo "the broker did not start"; cat "$work/broker.log"; exit 1; }
"$build/examples/broker_tour" "$port"
kill -TERM "$broker_pid" && wait "$broker_pid" && broker_pid=
echo "broker log:"
sed 's/^/  /' "$work/broker.log"
