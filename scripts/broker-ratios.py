#!/usr/bin/python3
"""Prints the goals of the broker benchmark as ratios against nats-server, run beside it.

Reads the JSON that Google Benchmark writes for qz_bench_broker (--benchmark_out=FILE
--benchmark_out_format=json), one file argument or standard input. Every figure comes from the
same run; "disk" means the broker's database is a real file in the build folder.
"""
import json
import sys


def figures(benchmarks):
    """name (without the time suffix) -> the counters of its first run."""
    found = {}
    for b in benchmarks:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        for suffix in ("/real_time", "/manual_time"):
            name = name.replace(suffix, "")
        found.setdefault(name, b)
    return found


def main():
    source = open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin
    found = figures(json.load(source)["benchmarks"])

    def get(name, counter):
        return found.get(name, {}).get(counter)

    rows = [  # what, ours, theirs, goal, True when ours/theirs must stay at most the goal
        ("sync ping-pong median / NATS request-reply median",
         get("BM_BrokerSyncPingPong/0", "median_us"), get("BM_NatsRequestReply", "median_us"), 1.0, True),
        ("sync ping-pong p99 / NATS request-reply p99",
         get("BM_BrokerSyncPingPong/0", "p99_us"), get("BM_NatsRequestReply", "p99_us"), 1.5, True),
        ("one-way streaming / NATS publish-subscribe (rate)",
         get("BM_BrokerSyncStreaming/0", "items_per_second"), get("BM_NatsPubSub", "items_per_second"), 0.20, False),
        ("endpoint receive ceiling / NATS publish-subscribe (rate)",
         get("BM_EndpointReceiveCeiling", "items_per_second"), get("BM_NatsPubSub", "items_per_second"), None, False),
        ("one-way streaming / endpoint receive ceiling (rate)",
         get("BM_BrokerSyncStreaming/0", "items_per_second"), get("BM_EndpointReceiveCeiling", "items_per_second"),
         None, False),
        ("64 pairs / 1 pair (rate)",
         get("BM_BrokerConcurrentPairs/0/64", "items_per_second"),
         get("BM_BrokerConcurrentPairs/0/1", "items_per_second"), 8.0, False),
        ("8 pairs / 1 pair (rate)",
         get("BM_BrokerConcurrentPairs/0/8", "items_per_second"),
         get("BM_BrokerConcurrentPairs/0/1", "items_per_second"), None, False),
        ("PutAMessage 64 producers / 20000 msgs/s",
         get("BM_BrokerPutAMessage/0/64", "items_per_second"), 20000.0, 1.0, False),
        ("PutAMessage 1 producer / 20000 msgs/s",
         get("BM_BrokerPutAMessage/0/1", "items_per_second"), 20000.0, None, False),
        ("real login under a 300-client wrong-password flood / quiet",
         get("BM_LoginUnderFlood/300/iterations:10", "median_us"), get("BM_LoginUnderFlood/0/iterations:10", "median_us"),
         2.0, True),
        ("raw TCP ping-pong median / NATS request-reply median",
         get("BM_RawTcpPingPong", "median_us"), get("BM_NatsRequestReply", "median_us"), None, True),
        ("sync ping-pong median, database in memory / NATS",
         get("BM_BrokerSyncPingPong/1", "median_us"), get("BM_NatsRequestReply", "median_us"), None, True),
    ]
    print("%-56s %12s %12s %8s %8s" % ("ratio", "broker", "reference", "ratio", "goal"))
    for what, ours, theirs, goal, at_most in rows:
        if ours is None or not theirs:
            print("%-56s %12s" % (what, "missing"))
            continue
        ratio = ours / theirs
        verdict = ""
        if goal is not None:
            met = ratio <= goal if at_most else ratio >= goal
            verdict = ("<=" if at_most else ">=") + "%g %s" % (goal, "met" if met else "NOT met")
        print("%-56s %12.1f %12.1f %8.3f %s" % (what, ours, theirs, ratio, verdict))


if __name__ == "__main__":
    main()
