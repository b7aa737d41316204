#!/usr/bin/python3
"""Prints the time ratios ours/theirs of a qz_bench_serialize run.

Reads the JSON that Google Benchmark writes (--benchmark_out=FILE --benchmark_out_format=json,
or --benchmark_format=json on standard output), one file argument or standard input. Benchmarks
are named <Encode|Decode|Copy>/<data set>/<library>; with repetitions the median is used. A
ratio above 1 means the kit takes longer than the other library; "memcpy" is the copy of the
kit's own encoding, so ours/memcpy is how many times a plain copy of the bytes the kit's
encoding takes.
"""
import json
import sys

GOALS = {  # data set -> (baseline, largest ratio the issue accepts)
    "typical": ("msgpack", 1.5),
    "wide": ("msgpack", 1.5),
    "typical6": ("msgpack", 1.5),
    "large": ("memcpy", 2.0),
}


def times(benchmarks):
    """(operation, data set, library) -> real time in ns, medians preferred."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    found = {}
    for b in benchmarks:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        parts = b.get("run_name", b["name"]).split("/")
        if len(parts) != 3:
            continue
        key = tuple(parts)
        if b.get("run_type") == "aggregate" or key not in found:
            found[key] = b["real_time"] * scale[b.get("time_unit", "ns")]
    return found


def print_mallocs(benchmarks):
    """The malloc calls our decoders make, per decode and per decoded record."""
    for b in benchmarks:
        parts = b.get("run_name", b["name"]).split("/")
        if len(parts) == 3 and parts[0] == "Decode" and parts[2] == "qz" and "mallocs" in b:
            print("%-8s mallocs per decode %10.1f, per record %6.1f" %
                  (parts[1], b["mallocs"], b.get("mallocs_per_record", 0)))


def main():
    source = open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin
    benchmarks = json.load(source)["benchmarks"]
    found = times(benchmarks)
    print("%-8s %-7s %10s %14s %14s %14s" % ("data set", "", "qz ns", "qz/msgpack", "qz/bson",
                                            "qz/memcpy"))
    for data_set in ("typical", "typical6", "large", "wide"):
        copy = found.get(("Copy", data_set, "memcpy"))
        for op in ("Encode", "Decode"):
            ours = found.get((op, data_set, "qz"))
            if ours is None:
                continue
            ratios = []
            for lib in ("msgpack", "bson"):
                theirs = found.get((op, data_set, lib))
                ratios.append("%14.2f" % (ours / theirs) if theirs else "%14s" % "-")
            ratios.append("%14.2f" % (ours / copy) if copy else "%14s" % "-")
            baseline, goal = GOALS[data_set]
            ref = copy if baseline == "memcpy" else found.get((op, data_set, baseline))
            verdict = ""
            if ref:
                verdict = "  goal qz/%s <= %.1f: %s" % (baseline, goal,
                                                       "met" if ours / ref <= goal else "missed")
            print("%-8s %-7s %10.0f%s%s" % (data_set, op, ours, "".join(ratios), verdict))
    print_mallocs(benchmarks)


if __name__ == "__main__":
    main()
