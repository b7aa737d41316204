#!/usr/bin/env python3
"""Writes the seed corpus of the decoding fuzz targets: small valid streams of every element
type and broken ones (truncated, bad signature, bad forms, negative and oversized lengths,
unknown type codes, nesting beyond the limit). Run from the repository root; it replaces
fuzz/corpus/decode_frame/ and fuzz/corpus/decode_array/."""
import os
import shutil
import struct

SIGNATURE = b"$QZBUFFER$"


def header(files_flag=1):
    return SIGNATURE + bytes([files_flag]) + bytes(53)


def le32(n):
    return struct.pack("<i", n)


def text(s, form=1):
    raw = s.encode("utf-8")
    if form == 0:
        raw = s.encode("utf-16-le")
        return b"\x00" + le32(len(raw) + 2) + raw + b"\x00\x00"
    return b"\x01" + le32(len(raw) + 1) + raw + b"\x00"


def value(t, v=None):
    """Type code and value bytes of one element."""
    if t == 0:
        return b"\x00" + text(v or "")
    if t == 2:
        return b"\x02" + bytes([v or 0])
    if t == 3:
        return b"\x03" + struct.pack("<h", v or 0)
    if t == 4:
        return b"\x04" + le32(1 if v else 0)
    if t == 5:
        return b"\x05" + le32(v or 0)
    if t == 6:
        return b"\x06" + struct.pack("<f", v or 0.0)
    if t == 7:
        return b"\x07" + struct.pack("<d", v or 0.0)
    if t == 8:
        return b"\x08" + struct.pack("<6h", *(v or (2024, 2, 29, 23, 59, 58)))
    if t == 9:
        return b"\x09" + le32(len(v or b"")) + (v or b"")
    if t in (12, 15):
        return bytes([t, 0])
    raise ValueError(t)


def body(elements, named):
    out = le32(len(elements))
    for name, encoded in elements:
        out += (text(name) if named else b"") + encoded
    return out


def nested(kind, elements):
    return bytes([10 if kind == 1 else 11]) + body(elements, kind == 1)


def stream(kind, elements, files_flag=1):
    return header(files_flag) + bytes([kind]) + body(elements, kind == 1)


def file_by_path(path, name, named=1, autodelete=0):
    return b"\x0e" + text(path) + text(name) + bytes([named, autodelete])


def file_embedded(name, contents):
    return b"\x0e" + text(name) + le32(len(contents)) + contents


def seeds(kind):
    every = [
        ("s", value(0, "text")), ("b", value(2, 200)), ("h", value(3, -2)),
        ("t", value(4, True)), ("n", value(5, -70000)), ("f", value(6, 0.1)),
        ("d", value(7, 2.5)), ("w", value(8)), ("u", value(9, b"\x00\x01\x02")),
        ("x", value(12)), ("p", value(15)),
    ]
    sub = [("a", nested(2, [("", value(5, 1)), ("", nested(1, [("k", value(0, "v"))]))]))]
    valid = {
        "empty": stream(kind, []),
        "one_long": stream(kind, [("n", value(5, 5))]),
        "every_type": stream(kind, every),
        "nested": stream(kind, sub + [("e", nested(1, []))]),
        "placeholder": stream(kind, [("$_", value(12)), ("n", value(5, 1))]),
        "private_name": stream(kind, [("$_x", value(0, "v")), ("n", value(5, 1))]),
        "wide": stream(kind, [("w", b"\x00" + text("ab\U0001F600", form=0))]),
        "file_path": stream(kind, [("f", file_by_path("/nonexistent/r.txt", "r.txt"))], 0),
        "file_embedded": stream(kind, [("f", file_embedded("a.txt", b"hello"))], 1),
        "file_invalid": stream(kind, [("f", file_embedded("$$JWQZInvalidFileRef$$a", b""))], 1),
        "negative_count": header() + bytes([kind]) + le32(-1),
        "trailing": stream(kind, [("n", value(5, 5))]) + b"garbage",
    }
    good = valid["every_type"]
    deep = b""
    for _ in range(300):
        deep = nested(1, [("d", deep)]) if deep else nested(1, [])
    broken = {
        "truncated": good[: len(good) // 2],
        "header_only": header(),
        "bad_signature": b"$QZBUFFEX$" + good[10:],
        "bad_form": stream(kind, [("s", b"\x00\x07" + le32(2) + b"a\x00")]),
        "negative_text": stream(kind, [("s", b"\x00\x01" + le32(-5))]),
        "negative_buff": stream(kind, [("u", b"\x09" + le32(-1))]),
        "huge_buff": stream(kind, [("u", b"\x09" + le32(0x7FFFFFF0) + b"abc")]),
        "huge_file": stream(kind, [("f", b"\x0e" + text("a") + le32(0x7FFFFFF0) + b"abc")], 1),
        "type_13": stream(kind, [("x", b"\x0d\x00")]),
        "type_16": stream(kind, [("x", b"\x10" + bytes(8))]),
        "too_deep": header() + bytes([kind]) + le32(1) + (text("d") if kind == 1 else b"") + deep,
    }
    return valid, broken


def main():
    for kind, target in ((1, "decode_frame"), (2, "decode_array")):
        folder = os.path.join("fuzz", "corpus", target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        valid, broken = seeds(kind)
        for prefix, group in (("valid", valid), ("broken", broken)):
            for name, data in group.items():
                with open(os.path.join(folder, f"{prefix}_{name}.bin"), "wb") as f:
                    f.write(data)


if __name__ == "__main__":
    main()
