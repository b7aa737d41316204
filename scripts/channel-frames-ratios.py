#!/usr/bin/python3
"""Prints the rates of a qz_bench_channel_frames run against the raw sockets run beside them.

Reads the JSON that Google Benchmark writes (--benchmark_out=FILE --benchmark_out_format=json),
one file argument or standard input. Every benchmark's wall-clock time per iteration is taken
as the median of its repetitions and, beside it, the best (lowest) one, which a loaded machine
disturbs least; "cpu" is the CPU time of the whole process per iteration (both ends). A ratio
is the channel's rate divided by the raw rate: 1 is as fast as plain sockets.
"""
import json
import statistics
import sys

PAIRS = [  # channel benchmark, raw baseline, goal
    ("BM_SocketFrameRoundTrip", "BM_RawTcpPingPong", 0.70),
    ("BM_PipeFrameRoundTrip", "BM_RawTcpPingPong", 0.70),
    ("BM_PipeFrameRoundTrip", "BM_RawPipePingPong", None),
    ("BM_SocketFrameStream", "BM_RawTcpStream", 0.50),
    ("BM_RawTcpStreamInBlocks", "BM_RawTcpStream", None),
]


def runs(benchmarks):
    """name -> (wall-clock times in us, process CPU times in us) of every repetition."""
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
    found = {}
    for b in benchmarks:
        if b.get("run_type") == "aggregate":
            continue
        name = b.get("run_name", b["name"]).replace("/real_time", "")
        wall, cpu = found.setdefault(name, ([], []))
        wall.append(b["real_time"] * scale[b.get("time_unit", "ns")])
        cpu.append(b.get("cpu_us", 0.0))
    return found


def main():
    source = open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin
    found = runs(json.load(source)["benchmarks"])
    median = statistics.median
    print("%-26s %12s %12s %12s %12s" % ("benchmark", "median us", "best us", "cpu us", "per s"))
    for name, (wall, cpu) in sorted(found.items()):
        print("%-26s %12.1f %12.1f %12.1f %12.0f" % (name, median(wall), min(wall), median(cpu), 1e6 / median(wall)))
    print("%-48s %8s %8s %8s %6s" % ("channel / raw, as rates", "median", "best", "cpu", "goal"))
    for channel, raw, goal in PAIRS:
        if channel not in found or raw not in found:
            continue
        (cw, cc), (rw, rc) = found[channel], found[raw]
        print("%-48s %8.2f %8.2f %8.2f %6s" % (channel + " / " + raw, median(rw) / median(cw), min(rw) / min(cw),
                                               median(rc) / median(cc) if median(cc) else 0.0,
                                               "%.2f" % goal if goal else ""))


if __name__ == "__main__":
    main()
