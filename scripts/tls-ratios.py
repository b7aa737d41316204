#!/usr/bin/env python3
"""Prints the TLS benchmark's goals from its JSON output: the typical frame's round trip over
TLS against the plain channel (goal at most 1.3x) and the 1 MiB frame's rate one way over TLS
against plain (goal at least 50%). With repetitions (the benchmark's default), the medians.

Usage: tls-ratios.py qz_bench_tls.json
"""
import json
import sys


def main():
    with open(sys.argv[1]) as f:
        benchmarks = json.load(f)["benchmarks"]
    # With repetitions, the medians; else the single runs.
    medians = [b for b in benchmarks if b.get("aggregate_name") == "median"]
    runs = {"/".join(b["run_name"].split("/")[:2]): b for b in (medians or benchmarks)}
    plain, tls = runs["BM_FrameRoundTrip/plain"], runs["BM_FrameRoundTrip/tls"]
    ratio = tls["real_time"] / plain["real_time"]
    print("round trip: tls %.1f us, plain %.1f us, tls/plain %.2f (goal <= 1.3)"
          % (tls["real_time"] / 1e3, plain["real_time"] / 1e3, ratio))
    plain, tls = runs["BM_FrameStream/plain"], runs["BM_FrameStream/tls"]
    share = tls["bytes_per_second"] / plain["bytes_per_second"]
    print("1 MiB one way: tls %.0f MiB/s, plain %.0f MiB/s, tls/plain %.0f%% (goal >= 50%%)"
          % (tls["bytes_per_second"] / 2**20, plain["bytes_per_second"] / 2**20, 100 * share))


if __name__ == "__main__":
    main()
