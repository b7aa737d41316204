#!/usr/bin/env bash
# Two qzbroker nodes joined through three clustered nats-server processes, all on loopback
# ports of a scratch folder: the endpoint examples run with their endpoints on different nodes,
# then orders are left through node b, node b is killed with SIGKILL, and the orders are
# collected through node a. Everything is stopped at the end.
set -euo pipefail
build=${1:-build}
broker="$build/tools/qzbroker/qzbroker"
nats=$(command -v nats-server || true)
[ -n "$nats" ] || nats=/usr/sbin/nats-server
[ -x "$nats" ] || { echo "nats-server is not installed (scripts/install-deps.sh installs it)"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Free loopback ports, one a line.
free_ports() {
  python3 - "$1" <<'PY'
import socket, sys
socks = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in socks:
    s.bind(("127.0.0.1", 0))
print("\n".join(str(s.getsockname()[1]) for s in socks))
PY
}
mapfile -t ports < <(free_ports 6)
client=("${ports[@]:0:3}")
route=("${ports[@]:3:3}")

echo "== three clustered NATS servers with JetStream (stores in a scratch folder)"
for i in 0 1 2; do
  routes=""
  for j in 0 1 2; do
    [ "$j" = "$i" ] || routes+="${routes:+, }nats-route://127.0.0.1:${route[$j]}"
  done
  cat > "$work/n$i.conf" <<CONF
server_name: n$i
listen: 127.0.0.1:${client[$i]}
max_payload: 8MB
jetstream { store_dir: "$work/n$i-store" }
cluster { name: qz-demo
  listen: 127.0.0.1:${route[$i]}
  routes: [$routes]
}
CONF
  "$nats" -c "$work/n$i.conf" > "$work/n$i.log" 2>&1 &
  pids+=($!)
  echo "  nats-server n$i: clients on 127.0.0.1:${client[$i]}, routes on 127.0.0.1:${route[$i]}"
done
urls="nats://127.0.0.1:${client[0]},nats://127.0.0.1:${client[1]},nats://127.0.0.1:${client[2]}"

# Starts a broker node; its TCP port goes to the variable named by $2.
start_node() {
  local node=$1
  "$broker" --port 0 --pipe off --db "$work/$node.db" --log-file "$work/$node.log" \
    --cluster "$urls" --node "$node" --cluster-name-ttl 5 > "$work/$node.listening" &
  pids+=($!)
  eval "${node}_pid=$!"
  for _ in $(seq 300); do grep -q "listening on tcp" "$work/$node.listening" 2>/dev/null && break; sleep 0.1; done
  local port
  port=$(sed -n 's/.*listening on tcp 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/$node.listening")
  [ -n "$port" ] || { echo "node $node did not start"; cat "$work/$node.log"; exit 1; }
  eval "${node}_port=$port"
  echo "  node $node: tcp 127.0.0.1:$port"
}
echo
echo "== two broker nodes joined through them"
start_node a
start_node b

run_example() {
  local title=$1
  shift
  echo
  echo "== $title"
  echo "   \$ $*"
  "$build/examples/$1" "${@:2}" | sed 's/^/  /'
}
run_example "synchronous: the till on node a, the clerk on node b" sync_exchange 127.0.0.1 "$a_port" "$b_port"
run_example "asynchronous: the warehouse on node a leaves notices, the shop collects them on node b" \
  async_messages 127.0.0.1 "$a_port" "$b_port"
run_example "fan-out: hq and sales-west on node a, sales-east and support on node b" \
  fan_out 127.0.0.1 "$a_port" "$b_port"
run_example "request and reply: pricing on node a, the buyer on node b" request_reply 127.0.0.1 "$a_port" "$b_port"

echo
echo "== orders left through node b, kept by the cluster (3 copies)"
export PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}"
python3 examples/python/sender.py 127.0.0.1 "$b_port" 3 | sed 's/^/  /'
echo
echo "== node b killed with SIGKILL; the receiver collects the orders through node a"
# shellcheck disable=SC2154
kill -KILL "$b_pid"
wait "$b_pid" 2>/dev/null || true
python3 examples/python/receiver.py 127.0.0.1 "$a_port" 3 | sed 's/^/  /'

echo
# shellcheck disable=SC2154
kill -TERM "$a_pid"
status=0
wait "$a_pid" || status=$?
echo "== node a stopped (exit status $status); its cluster lines:"
grep -E "cluster" "$work/a.log" | sed 's/^/  /'
exit "$status"
