#!/usr/bin/env bash
# Runs the kit's demonstration programs from a finished build: the kit tour, then the bundled
# broker on a free loopback port with the endpoint examples against it, and a second broker
# with a credentials file for the password login.
set -euo pipefail
build=${1:-build}
echo "== kit tour: strings, return codes, dates and slot paths (each line says what it shows)"
"$build/examples/kit_tour"

work=$(mktemp -d)
broker_pid=
secure_pid=
cleanup() {
  [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null
  [ -n "$secure_pid" ] && kill "$secure_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
echo
echo "== the bundled broker, on a free loopback port, its database in a scratch folder"
# The broker's pipe is a socket in this folder; the pipe example looks there too.
export QZ_PIPE_DIR="$work"
"$build/tools/qzbroker/qzbroker" --port 0 --db "$work/broker.db" \
  --log-file "$work/broker.log" > "$work/listening" &
broker_pid=$!
for _ in $(seq 100); do grep -q "listening on tcp" "$work/listening" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.*listening on tcp 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/listening")
[ -n "$port" ] || { echo "the broker did not start"; cat "$work/broker.log"; exit 1; }
sed 's/^/  /' "$work/listening"

# Each example is one program that runs both (or all) of its endpoints in that one process,
# each endpoint with its own session; it prints what every endpoint sent and received, and
# exits non-zero when anything differs from what it expects.
run_example() {
  local title=$1
  shift
  echo
  echo "== $title"
  echo "   (one process, every endpoint of the example in it)   \$ $*"
  "$build/examples/$1" "${@:2}" | sed 's/^/  /'
}
run_example "synchronous: the till sends an order to its fixed peer, the clerk answers" \
  sync_exchange 127.0.0.1 "$port"
run_example "asynchronous: the warehouse leaves messages for the absent shop, which collects them" \
  async_messages 127.0.0.1 "$port"
run_example "fan-out: hq sends to the patterns \"sales*\" and \"*\"" fan_out 127.0.0.1 "$port"
run_example "request and reply: the buyer asks the pricing service, which answers the sender" \
  request_reply 127.0.0.1 "$port"
run_example "the local pipe: address \".\", the pipe's name in the port field" \
  pipe_exchange "Default^Broker^QZ"

# A second broker, with a credentials file, for the password login.
echo
echo "== a second broker that checks passwords: credentials written by \"qzbroker passwd\""
printf 'demo-secret\n' | "$build/tools/qzbroker/qzbroker" passwd --credentials "$work/users" --user teller
printf 'demo-secret\n' > "$work/teller.password"
chmod 600 "$work/teller.password"
"$build/tools/qzbroker/qzbroker" --port 0 --pipe off --db "$work/secure.db" --credentials "$work/users" \
  --log-file "$work/secure.log" > "$work/secure-listening" &
secure_pid=$!
for _ in $(seq 100); do grep -q "listening on tcp" "$work/secure-listening" 2>/dev/null && break; sleep 0.1; done
secure_port=$(sed -n 's/.*listening on tcp 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/secure-listening")
[ -n "$secure_port" ] || { echo "the second broker did not start"; cat "$work/secure.log"; exit 1; }
run_example "password login: SetPassword with the password read from a file" \
  password_login 127.0.0.1 "$secure_port" "$work/teller.password"
kill -TERM "$secure_pid"
wait "$secure_pid" || { echo "the second broker did not stop cleanly"; exit 1; }
secure_pid=

echo
kill -TERM "$broker_pid"
status=0
wait "$broker_pid" || status=$?
broker_pid=
echo "== the broker stopped (exit status $status); its log, one line per session start, login and end:"
sed 's/^/  /' "$work/broker.log"
exit "$status"
