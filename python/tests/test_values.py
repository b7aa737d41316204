"""Frames and arrays from Python: value types, paths, and the errors they raise."""

import datetime

import pytest

import qzkit

# (Python value, slot type name, value read back) for every slot type a Python value makes.
ROUND_TRIPS = [
    ("text", "String", "text"),
    ("grüße", "String", "grüße"),
    ("", "String", ""),
    ("\udcff\udcfe bytes that are no UTF-8", "String", "\udcff\udcfe bytes that are no UTF-8"),
    (True, "Bool", True),
    (False, "Bool", False),
    (0, "Long", 0),
    (-2**31, "Long", -2**31),
    (2**31 - 1, "Long", 2**31 - 1),
    (2.5, "Double", 2.5),
    (-0.0, "Double", -0.0),
    (float("inf"), "Double", float("inf")),
    (b"\x00\x01\xff", "Buff", b"\x00\x01\xff"),
    (b"", "Buff", b""),
    (bytearray(b"ab"), "Buff", b"ab"),
    (memoryview(b"cd"), "Buff", b"cd"),
    (datetime.datetime(2026, 12, 21, 7, 5, 59), "Date", datetime.datetime(2026, 12, 21, 7, 5, 59)),
    (datetime.date(2026, 2, 28), "Date", datetime.datetime(2026, 2, 28)),
    (qzkit.Date(0, 13, 40, 25, 61, 99), "Date", qzkit.Date(0, 13, 40, 25, 61, 99)),
    (qzkit.Byte(0), "Byte", qzkit.Byte(0)),
    (qzkit.Byte(255), "Byte", qzkit.Byte(255)),
    (qzkit.Short(-32768), "Short", qzkit.Short(-32768)),
    (qzkit.Short(32767), "Short", qzkit.Short(32767)),
    (qzkit.Float(0.1), "Float", qzkit.Float(0.1)),
    ({"a": 1, "b": {"c": "d"}}, "Frame", {"a": 1, "b": {"c": "d"}}),
    ({}, "Frame", {}),
    ([1, "two", [3.0]], "Array", [1, "two", [3.0]]),
    ((1, 2), "Array", [1, 2]),
    ([], "Array", []),
]


@pytest.mark.parametrize("value,type_name,expected", ROUND_TRIPS)
def test_every_value_keeps_its_type_in_the_frame_and_through_the_stream(value, type_name, expected):
    f = qzkit.Frame()
    f["v"] = value
    for frame in (f, qzkit.Frame.from_bytes(f.to_bytes()), qzkit.Frame.from_json(f.to_json())):
        assert frame.type_of("v") == type_name
        got = frame.to_dict()["v"]
        assert got == expected
        assert type(got) is type(expected)
        if isinstance(expected, float):
            assert str(got) == str(expected)  # keeps the sign of -0.0


def test_a_value_read_back_is_written_back_with_its_type():
    f = qzkit.Frame({"b": qzkit.Byte(7), "s": qzkit.Short(-7), "f": qzkit.Float(1.25), "p": qzkit.Pointer(9)})
    g = qzkit.Frame()
    for name in f:
        g[name] = f[name]
    assert [g.type_of(n) for n in ("b", "s", "f", "p")] == ["Byte", "Short", "Float", "Pointer"]
    assert g.to_bytes() == f.to_bytes()


def test_a_pointer_stays_in_the_frame_and_travels_without_its_value():
    f = qzkit.Frame({"p": qzkit.Pointer(0xDEADBEEF)})
    assert f["p"] == 0xDEADBEEF and type(f["p"]) is qzkit.Pointer
    assert qzkit.Frame.from_bytes(f.to_bytes())["p"] == qzkit.Pointer(0)


def test_float_is_stored_as_a_single_precision_value():
    f = qzkit.Frame()
    f["x"] = qzkit.Float(0.1)
    assert f["x"] == 0.10000000149011612
    assert f["x"] != 0.1


def test_file_ref_keeps_path_name_and_flags(tmp_path):
    path = tmp_path / "report.txt"
    path.write_text("r")
    f = qzkit.Frame({"file": qzkit.FileRef(path), "named": qzkit.FileRef(str(path), name="other.txt", autodelete=False)})
    ref = f["file"]
    assert (ref.path, ref.name, ref.named, ref.autodelete) == (str(path), "report.txt", True, False)
    assert f["named"].name == "other.txt"
    assert f.type_of("file") == "File Ref"
    with open(ref) as opened:  # a path-like object
        assert opened.read() == "r"


# Paths: (setup, path, value read back) as the kit's path walk gives them.
def test_paths_create_levels_as_the_kit_does():
    f = qzkit.Frame()
    f["order.lines.2"] = 12
    assert f.to_dict() == {"order": {"lines": [False, False, 12]}}
    assert f["order.lines.2"] == 12
    assert f["order"]["lines"][-1] == 12
    f["x"] = 1
    f["x.y"] = 2  # a scalar on the way is replaced by a frame
    assert f["x"] == {"y": 2}
    f["a."] = "empty name"
    assert f["a"][""] == "empty name"


def test_nested_collections_share_their_data_with_the_frame():
    f = qzkit.Frame({"order": {"lines": [1]}})
    order = f["order"]
    order["customer"] = "ACME"
    order["lines"].append(2)
    assert f.to_dict() == {"order": {"lines": [1, 2], "customer": "ACME"}}
    shared = qzkit.Frame({"n": 1})
    f["one"] = shared
    f["two"] = shared
    shared["n"] = 5
    assert f["one.n"] == f["two.n"] == 5


def test_mapping_protocol_in_enumeration_order():
    assert qzkit.Frame([("a", 1), ["b", 2]]) == {"a": 1, "b": 2}
    f = qzkit.Frame({"a": 1, "b": 2})
    f.update(c=3)
    names = list(f)
    assert names == f.keys() and sorted(names) == ["a", "b", "c"]
    assert f.items() == [(n, f[n]) for n in names]
    assert dict(f) == {"a": 1, "b": 2, "c": 3}
    assert "a" in f and "z" not in f and 3 not in f
    assert len(f) == 3
    del f["a"]
    assert f.get("a") is None and f.get("a", 0) == 0
    assert f.pop("b") == 2 and f.pop("b", "gone") == "gone"
    f.clear()
    assert len(f) == 0


def test_array_as_a_sequence():
    a = qzkit.Array([1, 2, 3])
    a.append("four")
    a.insert(0, 0)
    a.extend([5.0])
    assert list(a) == [0, 1, 2, 3, "four", 5.0]
    assert a[-1] == 5.0 and a[1:3] == [1, 2]
    assert "four" in a
    del a[0]
    assert a.pop() == 5.0 and a.pop(0) == 1
    a[5] = "grown"  # beyond the end the array grows with False, as the kit's arrays do
    assert a.to_list() == [2, 3, "four", False, False, "grown"]
    a["6.name"] = "by path"
    assert a[6] == {"name": "by path"}


def test_names_with_a_full_stop_are_kept_as_names():
    f = qzkit.Frame({"a.b": 1})
    assert list(f) == ["a.b"]
    assert dict(f) == {"a.b": 1}
    assert qzkit.Frame.from_bytes(f.to_bytes()).to_dict() == {"a.b": 1}
    del f["a.b"]
    assert len(f) == 0


# (action, exception class, return code name)
ERRORS = [
    (lambda f: f["missing"], qzkit.PathError, "qzPathError"),
    (lambda f: f["n.x"], qzkit.PathError, "qzPathError"),
    (lambda f: f["list.x"], qzkit.PathError, "qzPathError"),
    (lambda f: f["a..b"], qzkit.PathError, "qzPathError"),
    (lambda f: f[".a"], qzkit.PathError, "qzPathError"),
    (lambda f: f["3"], qzkit.PathError, "qzInvalidSlotName"),
    (lambda f: f.__setitem__("3", 1), qzkit.PathError, "qzInvalidSlotName"),
    (lambda f: f.__setitem__("x" * 1024, 1), qzkit.PathError, "qzPathError"),
    (lambda f: f.__delitem__("missing"), qzkit.PathError, "qzPathError"),
    (lambda f: f["list"][9], qzkit.PathError, "qzPathError"),
    (lambda f: f["list"][2**70], qzkit.PathError, "qzPathError"),
    (lambda f: f["list"][1.0], qzkit.TypeMismatch, "qzTypeMismatch"),
    (lambda f: f.type_of("missing"), qzkit.PathError, "qzPathError"),
    (lambda f: qzkit.Frame({"12": 1}), qzkit.PathError, "qzInvalidSlotName"),
    (lambda f: qzkit.Frame([("a", 1, 2)]), qzkit.Error, "qzInvalidParameter"),
    (lambda f: qzkit.Frame([5]), qzkit.Error, "qzInvalidParameter"),
    (lambda f: f.__setitem__("v", object()), qzkit.TypeMismatch, "qzSlotTypeNotSupported"),
    (lambda f: f.__setitem__("v", None), qzkit.TypeMismatch, "qzSlotTypeNotSupported"),
    (lambda f: f.__setitem__("v", {1: "key not a str"}), qzkit.TypeMismatch, "qzTypeMismatch"),
    (lambda f: f.__setitem__("v", 2**31), qzkit.Error, "qzInvalidParameter"),
    (lambda f: f.__setitem__("v", -2**31 - 1), qzkit.Error, "qzInvalidParameter"),
    (lambda f: f.__setitem__("v", 10**30), qzkit.Error, "qzInvalidParameter"),
    (lambda f: f.__setitem__("v", "zero \0 inside"), qzkit.Error, "qzInvalidParameter"),
    (lambda f: qzkit.Byte(256), qzkit.Error, "qzInvalidParameter"),
    (lambda f: qzkit.Short(-32769), qzkit.Error, "qzInvalidParameter"),
    (lambda f: qzkit.Float(1e39), qzkit.Error, "qzInvalidParameter"),
    (lambda f: qzkit.Frame.from_bytes(qzkit.Array([1]).to_bytes()), qzkit.TypeMismatch, "qzTypeMismatch"),
    (lambda f: qzkit.Array.from_json(f.to_json()), qzkit.TypeMismatch, "qzTypeMismatch"),
    (lambda f: qzkit.Frame.from_json("{"), qzkit.Error, "qzInvalidParameter"),
    (lambda f: qzkit.Frame.from_json('{"kind": "frame", "files": "paths", "slots": [{"name": "a", "type": "Nope"}]}'),
     qzkit.Error, "qzSlotTypeNotSupported"),
]


@pytest.mark.parametrize("action,exception,code_name", ERRORS)
def test_errors_raise_with_the_kits_codes(action, exception, code_name):
    f = qzkit.Frame({"n": 1, "list": [1]})
    before = f.to_bytes()
    with pytest.raises(exception) as raised:
        action(f)
    assert raised.value.name == code_name
    assert raised.value.code == getattr(qzkit, code_name)
    assert qzkit.return_code_name(raised.value.code) == code_name
    assert f.to_bytes() == before  # a refused value changes nothing


def test_path_errors_are_key_and_index_errors():
    f = qzkit.Frame()
    with pytest.raises(KeyError):
        f["missing"]
    with pytest.raises(IndexError):
        qzkit.Array()[0]
    with pytest.raises(TypeError):
        f["v"] = object()


def test_nesting_beyond_the_kits_depth_is_refused_not_a_crash():
    deep = []
    for _ in range(300):
        deep = [deep]
    with pytest.raises(qzkit.Error) as raised:
        qzkit.Array(deep)
    assert raised.value.name == "qzInvalidParameter"
    itself = []
    itself.append(itself)
    with pytest.raises(qzkit.Error):
        qzkit.Frame({"loop": itself})


def test_dump_is_the_kits_text():
    f = qzkit.Frame({"n": 5})
    assert "n : 5 (Long)" in f.dump()


def test_help_reads_well():
    assert "dotted path" in qzkit.Frame.__doc__
    assert "GIL" in qzkit.Endpoint.__doc__
    assert qzkit.Frame.to_bytes.__doc__ and qzkit.Endpoint.receive.__doc__


def test_copies_share_or_duplicate_as_the_kit_does():
    import copy
    import pickle

    f = qzkit.Frame({"n": 1, "sub": {"x": 1}})
    shallow, deep = copy.copy(f), copy.deepcopy(f)
    f["n"] = 2
    f["sub.x"] = 2
    assert (shallow["n"], shallow["sub.x"]) == (1, 2)  # the nested frame is shared
    assert (deep["n"], deep["sub.x"]) == (1, 1)
    for collection in (f, qzkit.Array([1, qzkit.Short(2), {"a": b"b"}])):
        again = pickle.loads(pickle.dumps(collection))
        assert type(again) is type(collection) and again.to_bytes() == collection.to_bytes()
