#!/usr/bin/env bash
# Runs every benchmark program of a benchmark build.
set -euo pipefail
build=${1:-build-bench}
shopt -s nullglob
for b in "$build"/bench/qz_bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true \
       --benchmark_out="$build/$(basename "$b").json" --benchmark_out_format=json
done
# The serialization benchmark's time ratios against the libraries it runs beside.
if [ -f "$build/qz_bench_serialize.json" ]; then
  echo "== serialization, ours / theirs"
  /usr/bin/python3 "$(dirname "$0")/serialize-ratios.py" "$build/qz_bench_serialize.json"
fi
# The channel frame benchmark's rates against the raw sockets it runs beside.
if [ -f "$build/qz_bench_channel_frames.json" ]; then
  echo "== channel frames, channel / raw"
  /usr/bin/python3 "$(dirname "$0")/channel-frames-ratios.py" "$build/qz_bench_channel_frames.json"
fi
# The broker benchmark's goals as ratios against the nats-server it runs beside.
if [ -f "$build/qz_bench_broker.json" ]; then
  echo "== broker, ours / nats-server"
  /usr/bin/python3 "$(dirname "$0")/broker-ratios.py" "$build/qz_bench_broker.json"
fi
# The Python module's codec beside msgpack for Python.
if [ -d "$build/python/qzkit" ]; then
  echo "== python codec, qzkit / msgpack"
  PYTHONPATH="$build/python" /usr/bin/python3 "$(dirname "$0")/../bench/python_codec.py"
fi
# The TLS benchmark's ratios against the plain channel it runs beside.
if [ -f "$build/qz_bench_tls.json" ]; then
  echo "== TLS, tls / plain"
  /usr/bin/python3 "$(dirname "$0")/tls-ratios.py" "$build/qz_bench_tls.json"
fi
