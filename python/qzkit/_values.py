"""The exception classes of qzkit and the wrappers of the slot types that Python has no type for.

Byte, Short and Pointer are ints and Float is a float: they compute as those, and a slot read
back as one of them is written back with the same slot type.
"""

import struct

__all__ = ["Error", "PathError", "TypeMismatch", "Byte", "Short", "Float", "Pointer", "Date"]

# Codes of the kit used by the wrappers themselves.
_INVALID_PARAMETER = 67


class Error(Exception):
    """A failure of the kit: ``code`` is its return code, ``name`` the code's name
    ("qzTimeout") and ``text`` the last error text the kit had for it (may be empty)."""

    def __init__(self, code, name, text=""):
        super().__init__(code, name, text)
        self.code = code
        self.name = name
        self.text = text

    def __str__(self):
        return f"{self.name} ({self.code}): {self.text}" if self.text else f"{self.name} ({self.code})"


class PathError(Error, KeyError, IndexError):
    """No slot at that path (qzPathError), or a name the collection refuses
    (qzInvalidSlotName). Also a KeyError and an IndexError, as mappings and sequences raise."""

    __str__ = Error.__str__


class TypeMismatch(Error, TypeError):
    """A value of another slot type than wanted (qzTypeMismatch), or a Python value that no
    slot type holds (qzSlotTypeNotSupported). Also a TypeError."""


def _range_error(kind, low, high, value):
    return Error(_INVALID_PARAMETER, "qzInvalidParameter", f"{kind} takes an int from {low} to {high}, not {value!r}")


class _RangedInt(int):
    """An int that a slot type of the kit holds only within a range."""

    __slots__ = ()
    _low = _high = 0

    def __new__(cls, value=0):
        self = super().__new__(cls, value)
        if not cls._low <= self <= cls._high:
            raise _range_error(cls.__name__, cls._low, cls._high, value)
        return self

    # Printed as the number it is; repr() names the wrapper.
    __str__ = int.__repr__
    __format__ = int.__format__

    def __repr__(self):
        return f"qzkit.{type(self).__name__}({int(self)})"


class Byte(_RangedInt):
    """An int from 0 to 255 stored as a Byte slot."""

    __slots__ = ()
    _low, _high = 0, 255


class Short(_RangedInt):
    """An int from -32768 to 32767 stored as a Short slot."""

    __slots__ = ()
    _low, _high = -32768, 32767


class Pointer(_RangedInt):
    """An opaque 32-bit value stored as a Pointer slot; it never travels in a stream."""

    __slots__ = ()
    _low, _high = 0, 0xFFFFFFFF

    def __repr__(self):
        return f"qzkit.Pointer({int(self):#x})"


class Float(float):
    """A single-precision value stored as a Float slot: the value is rounded to the nearest
    float when the wrapper is made, as the slot stores it."""

    __slots__ = ()

    def __new__(cls, value=0.0):
        try:
            single = struct.unpack("<f", struct.pack("<f", float(value)))[0]
        except OverflowError:
            raise Error(_INVALID_PARAMETER, "qzInvalidParameter",
                        f"{value!r} is beyond the range of a Float") from None
        return super().__new__(cls, single)

    # Printed as the number it is; repr() names the wrapper.
    __str__ = float.__repr__
    __format__ = float.__format__

    def __repr__(self):
        return f"qzkit.Float({float(self)!r})"


class Date:
    """A Date slot whose fields make no datetime.datetime (a month 13, a year 0, ...): the kit
    stores the six fields as they are, from -32768 to 32767 each. Valid dates are read as
    datetime.datetime."""

    __slots__ = ("year", "month", "day", "hour", "minute", "second")

    def __init__(self, year, month, day, hour=0, minute=0, second=0):
        fields = (year, month, day, hour, minute, second)
        for value in fields:
            if not isinstance(value, int) or not -32768 <= value <= 32767:
                raise _range_error("Date fields", -32768, 32767, value)
        self.year, self.month, self.day, self.hour, self.minute, self.second = fields

    def fields(self):
        return (self.year, self.month, self.day, self.hour, self.minute, self.second)

    def __eq__(self, other):
        return isinstance(other, Date) and self.fields() == other.fields()

    def __hash__(self):
        return hash(self.fields())

    def __repr__(self):
        return "qzkit.Date({}, {}, {}, {}, {}, {})".format(*self.fields())
