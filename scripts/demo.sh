#!/usr/bin/env bash
# Runs the kit's demonstration programs from a finished build: the kit tour, then the bundled
# broker on a free loopback port with the synchronous and asynchronous examples against it.
set -euo pipefail
build=${1:-build}
echo "== kit tour: strings, return codes, dates and slot paths"
"$build/examples/kit_tour"

work=$(mktemp -d)
broker_pid=
cleanup() { [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
echo
echo "== the bundled broker, on a free loopback port, its database in a scratch folder"
QZ_PIPE_DIR="$work" "$build/tools/qzbroker/qzbroker" --port 0 --db "$work/broker.db" \
  --log-file "$work/broker.log" > "$work/listening" &
broker_pid=$!
for _ in $(seq 100); do grep -q "listening on tcp" "$work/listening" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.*listening on tcp 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/listening")
[ -n "$port" ] || { echo "the broker did not start"; cat "$work/broker.log"; exit 1; }
sed 's/^/  /' "$work/listening"

# Each example prints what each of its endpoints sent and received.
run_example() {
  echo
  echo "== $1"
  echo "   \$ $2 127.0.0.1 $port"
  "$build/examples/$2" 127.0.0.1 "$port" | sed 's/^/  /'
}
run_example "synchronous: the till sends an order to its fixed peer, the clerk answers" sync_exchange
run_example "asynchronous: the warehouse leaves messages for the absent shop, which collects them" async_messages

echo
kill -TERM "$broker_pid"
status=0
wait "$broker_pid" || status=$?
broker_pid=
echo "== the broker stopped (exit status $status); its log, one line per session start, login and end:"
sed 's/^/  /' "$work/broker.log"
exit "$status"
