"""Streams, files and the typed JSON form, against what the C++ kit and qzframe write."""

import datetime
import os
import random
import subprocess

import pytest

import qzkit
from conftest import program


def run(*args):
    subprocess.run(args, check=True, timeout=60)


@pytest.fixture
def kit_files(tmp_path):
    """The files kit_frames writes with the C++ kit."""
    run(program("QZ_KIT_FRAMES"), "write", str(tmp_path))
    return tmp_path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def test_a_frame_the_kit_wrote_reads_with_every_value(kit_files):
    f = qzkit.load(kit_files / "every_type.qz")
    assert isinstance(f, qzkit.Frame)
    expected = {
        "text": ("String", "grüße"),
        "raw": ("String", "\udcff\udcfe latin"),
        "byte": ("Byte", qzkit.Byte(200)),
        "short": ("Short", qzkit.Short(-32768)),
        "yes": ("Bool", True),
        "no": ("Bool", False),
        "long": ("Long", -2**31),
        "float": ("Float", qzkit.Float(0.1)),
        "double": ("Double", -1.0 / 3.0),
        "date": ("Date", datetime.datetime(2026, 12, 21, 7, 5, 59)),
        "odd_date": ("Date", qzkit.Date(0, 13, 40, 25, 61, 99)),
        "buff": ("Buff", b"\x00\x01\x02\xfe\xff"),
        "order": ("Frame", {"customer": "ACME", "lines": [{"qty": 3}, "second"]}),
        "empty_array": ("Array", []),
        "empty_frame": ("Frame", {}),
    }
    plain = f.to_dict()
    for name, (type_name, value) in expected.items():
        assert f.type_of(name) == type_name, name
        assert plain[name] == value, name
        assert type(plain[name]) is type(value), name
    ref = f["file"]
    assert (ref.path, ref.name) == (str(kit_files / "attachment.txt"), "attachment.txt")
    assert sorted(f) == sorted(list(expected) + ["file"])


def resave(source, target):
    """What the C++ kit writes for the stream it decodes from source."""
    run(program("QZ_KIT_FRAMES"), "resave", str(source), str(target))
    return read(target)


# A decoded frame enumerates its slots in the order its hash table gives them, which for names
# sharing a bucket need not be the order of the stream: both sides are compared after the same
# decoding.
@pytest.mark.parametrize("name", ["every_type.qz", "wide.qz"])
def test_streams_of_the_kit_read_in_python_as_the_kit_reads_them(kit_files, tmp_path, name):
    original = read(kit_files / name)
    by_kit = resave(kit_files / name, tmp_path / "kit.qz")
    collection = qzkit.load(kit_files / name)
    assert collection.to_bytes() == by_kit
    assert qzkit.loads(original).to_bytes() == by_kit
    collection.save(tmp_path / "python.qz")
    assert read(tmp_path / "python.qz") == by_kit


def test_streams_of_python_read_identically_in_the_kit(tmp_path):
    f = qzkit.Frame({
        "customer": "ACME", "n": 7, "amount": 12.5, "when": datetime.datetime(2026, 1, 2, 3, 4, 5),
        "express": True, "code": qzkit.Byte(9), "qty": qzkit.Short(-3), "w": qzkit.Float(2.5),
        "blob": bytes(range(256)), "lines": [1, 2, {"sku": "x"}], "address": {"city": "Portsmouth"},
    })
    for i in range(300):  # several blocks of the stream
        f[f"items.{i}.id"] = i
    wide = qzkit.Array([{"id": i, "name": f"item-{i}", "price": i * 1.5} for i in range(1000)])
    for name, collection in (("frame.qz", f), ("wide.qz", wide)):
        data = collection.to_bytes()
        (tmp_path / name).write_bytes(data)
        assert resave(tmp_path / name, tmp_path / ("kit_" + name)) == qzkit.loads(data).to_bytes()
    assert qzkit.loads(f.to_bytes()).to_dict() == f.to_dict()
    assert qzkit.loads(wide.to_bytes()).to_list() == wide.to_list()


def qzframe(*args):
    return subprocess.run([program("QZ_QZFRAME_PROGRAM"), *args], check=True, timeout=60,
                          capture_output=True).stdout


@pytest.mark.parametrize("name", ["every_type.qz", "every_type_files.qz", "wide.qz"])
def test_json_is_the_text_qzframe_writes_and_packs_back(kit_files, tmp_path, name):
    with_files = name == "every_type_files.qz"
    collection = qzkit.load(kit_files / name, file_directory=tmp_path)
    text = collection.to_json(with_files=with_files)
    collection.save(tmp_path / "saved.qz", with_files=with_files)
    assert text.encode() == qzframe("json", str(tmp_path / "saved.qz"))
    (tmp_path / "python.json").write_text(text)
    qzframe("pack", str(tmp_path / "python.json"), str(tmp_path / "packed.qz"))
    assert read(tmp_path / "packed.qz") == read(tmp_path / "saved.qz")
    kit_json = qzframe("json", str(kit_files / name)).decode()
    assert qzkit.from_json(kit_json, file_directory=tmp_path).to_bytes(with_files=with_files) == \
        collection.to_bytes(with_files=with_files)


def test_embedded_files_arrive_in_the_file_directory_and_go_with_the_frame(kit_files, tmp_path):
    received = tmp_path / "received"
    received.mkdir()
    f = qzkit.load(kit_files / "every_type_files.qz", file_directory=received)
    ref = f["file"]
    assert not ref.named and os.path.dirname(ref.path) == str(received)
    assert read(ref.path) == b"attached\n"
    temporary = ref.path
    del ref, f
    assert not os.path.exists(temporary)  # a received file goes with its last reference
    f = qzkit.load(kit_files / "every_type_files.qz", file_directory=received)
    f["file"].rename("kept.txt")
    del f
    assert read(received / "kept.txt") == b"attached\n"


def test_save_with_files_carries_the_contents(tmp_path):
    (tmp_path / "a.txt").write_bytes(b"contents")
    f = qzkit.Frame({"doc": qzkit.FileRef(tmp_path / "a.txt")})
    f.save(tmp_path / "paths.qz")
    f.save(tmp_path / "files.qz", with_files=True)
    assert read(tmp_path / "paths.qz")[10] == 0 and read(tmp_path / "files.qz")[10] == 1
    out = tmp_path / "out"
    out.mkdir()
    g = qzkit.Frame.load(tmp_path / "files.qz", file_directory=out)
    assert read(g["doc"].path) == b"contents" and g["doc"].name == "a.txt"


def test_load_of_a_missing_file_raises_with_the_kits_code(tmp_path):
    with pytest.raises(qzkit.Error) as raised:
        qzkit.load(tmp_path / "none.qz")
    assert raised.value.name == "qzOpenFileError"


# Streams that are not whole: each raises, none may crash the interpreter.
BROKEN = [b"", b"$QZBUFFER$", b"x" * 64, b"$QZBUFFER$" + b"\0" * 54 + b"\x07", b"$QZBUFFER$" + b"\0" * 54 + b"\x01"]


@pytest.mark.parametrize("data", BROKEN)
def test_broken_streams_raise(data):
    with pytest.raises(qzkit.Error):
        qzkit.loads(data)


def test_streams_are_read_from_any_contiguous_bytes_and_strided_views_are_refused():
    data = qzkit.Frame({"a": 1}).to_bytes()
    for source in (bytearray(data), memoryview(data), memoryview(b"xx" + data)[2:]):
        assert qzkit.loads(source)["a"] == 1
    with pytest.raises(BufferError):
        qzkit.loads(memoryview(data + data)[::2])


def corpus():
    folder = os.path.join(os.environ.get("QZ_SOURCE_DIR", ""), "fuzz", "corpus", "decode_frame")
    if not os.path.isdir(folder):
        pytest.skip("QZ_SOURCE_DIR does not hold the decoder corpus")
    return [read(os.path.join(folder, n)) for n in sorted(os.listdir(folder))]


def test_hostile_bytes_raise_and_never_crash(tmp_path):
    """A bounded, seeded mutation loop over the decoder corpus: every result is a collection or
    a qzkit.Error, and what decodes encodes again."""
    seeds = corpus() + [qzkit.Frame({"a": [1, {"b": b"x" * 3000}], "s": "t"}).to_bytes()]
    rng = random.Random(1234)
    for _ in range(3000):
        data = bytearray(rng.choice(seeds))
        for _ in range(rng.randint(1, 8)):
            pos = rng.randrange(len(data)) if data else 0
            kind = rng.randrange(4)
            if kind == 0 and data:
                data[pos] = rng.randrange(256)
            elif kind == 1:
                data[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
            elif kind == 2 and data:
                del data[pos:pos + rng.randint(1, 16)]
            else:
                data[pos:pos + 4] = rng.choice([b"\xff\xff\xff\x7f", b"\x00\x00\x00\x80", b"\xff\xff\xff\xff"])
        try:
            collection = qzkit.loads(bytes(data), file_directory=tmp_path)
        except qzkit.Error:
            continue
        collection.to_bytes()
        collection.to_dict() if isinstance(collection, qzkit.Frame) else collection.to_list()


def test_hostile_json_raises_and_never_crashes():
    rng = random.Random(99)
    text = qzkit.Frame({"a": [1, 2.5, {"b": "c"}], "d": b"xyz", "e": qzkit.Float(1.5)}).to_json()
    for _ in range(1000):
        chars = list(text)
        for _ in range(rng.randint(1, 4)):
            chars[rng.randrange(len(chars))] = rng.choice('{}[]",:0123456789aeEnull-+. ')
        try:
            qzkit.from_json("".join(chars))
        except qzkit.Error:
            pass
