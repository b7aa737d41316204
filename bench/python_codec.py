#!/usr/bin/env python3
"""Encoding and decoding of the typical frame and the wide array by qzkit, beside msgpack for
Python on the same data, in one run. Prints the best time of each operation and the ratio
qzkit / msgpack (lower is better; the goal is at most 2).

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/python_codec.py [--seconds S]

The data sets are those of bench/serialize.cpp: the typical 16-slot message, and an array of
1000 frames {"id", "name", "price"}. msgpack has no date type: the date travels there as its six
fields, as in the C++ benchmark.

Operations, each beside msgpack.packb(values) / msgpack.unpackb(b) on the same data:
  encode                    Frame.to_bytes() of a frame (or array) that holds the data
  decode                    Frame.from_bytes(b): the kit's frame, read as a mapping
  encode from plain values  qzkit.Frame(values).to_bytes(): dicts and lists made into the kit's
                            collections first
  decode to plain values    Frame.from_bytes(b).to_dict(): dicts and lists at every level
"""

import argparse
import datetime
import sys
import timeit

import msgpack

import qzkit


def typical_values(created):
    return {
        "customer": "ACME Industrial Supplies Ltd", "order_id": 4711, "priority": 3, "amount": 12345.678,
        "currency": "EUR", "created": created, "express": True, "note": "deliver to dock 7 before noon",
        "weight": qzkit.Float(12.5), "code": qzkit.Byte(200), "qty": qzkit.Short(-5), "lines": list(range(1, 11)),
        "address": {"street": "12 Harbour Road", "city": "Portsmouth", "zip": "PO1 3AX", "country": "UK"},
        "blob": bytes(range(256)), "tag1": "alpha", "tag2": "beta",
    }


def wide_values():
    return [{"id": i, "name": f"item-{i}", "price": i * 1.5} for i in range(1000)]


def best(fn, seconds):
    """The best time of one call, in microseconds, over repeats of about seconds in all."""
    timer = timeit.Timer(fn)
    number, _ = timer.autorange()
    repeats = max(3, int(seconds / max(timer.timeit(number), 1e-6)))
    return min(timer.repeat(repeat=min(repeats, 50), number=number)) / number * 1e6


def measure(name, kit_values, msgpack_values, make, seconds):
    kit_bytes = make(kit_values).to_bytes()
    packed = msgpack.packb(msgpack_values)
    built = make(kit_values)
    decode_type = type(built)
    plain = (lambda c: c.to_dict()) if decode_type is qzkit.Frame else (lambda c: c.to_list())
    assert plain(decode_type.from_bytes(kit_bytes)) == plain(built)
    assert msgpack.unpackb(packed) == msgpack_values
    m_enc = best(lambda: msgpack.packb(msgpack_values), seconds)
    m_dec = best(lambda: msgpack.unpackb(packed), seconds)
    rows = [
        ("encode", best(lambda: built.to_bytes(), seconds), m_enc),
        ("decode", best(lambda: decode_type.from_bytes(kit_bytes), seconds), m_dec),
        ("encode from plain values", best(lambda: make(kit_values).to_bytes(), seconds), m_enc),
        ("decode to plain values", best(lambda: plain(decode_type.from_bytes(kit_bytes)), seconds), m_dec),
    ]
    print(f"{name}: qzkit {len(kit_bytes)} bytes, msgpack {len(packed)} bytes")
    for op, ours, theirs in rows:
        print(f"  {op:26s} qzkit {ours:9.2f} us   msgpack {theirs:9.2f} us   ratio {ours / theirs:5.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=0.5, help="time spent on each operation")
    args = parser.parse_args()
    print(f"python {sys.version.split()[0]}, msgpack {'.'.join(map(str, msgpack.version))}")
    created = datetime.datetime(2026, 12, 21, 7, 5, 0)
    typical_mp = typical_values([2026, 12, 21, 7, 5, 0])
    typical_mp.update(weight=12.5, code=200, qty=-5)
    measure("typical frame", typical_values(created), typical_mp, qzkit.Frame, args.seconds)
    wide = wide_values()
    measure("wide array", wide, wide, qzkit.Array, args.seconds)


if __name__ == "__main__":
    main()
