"""qzkit: the kit's frames, files and endpoints from Python.

    import qzkit
    order = qzkit.Frame({"customer": "ACME", "lines": [1, 2, 3]})
    order["address.city"] = "Portsmouth"        # dotted paths create the levels
    data = order.to_bytes()                     # the kit's serialized stream
    same = qzkit.Frame.from_bytes(data)
    with qzkit.Endpoint(address="127.0.0.1", port=23789, name="till", peer="clerk") as ep:
        ep.send(order)

qzkit.Frame and qzkit.Array are the kit's own collections (the module is built on its
libraries); qzkit.Endpoint is the kit's endpoint. Failures raise qzkit.Error with the kit's
return code (its codes are attributes of this module: qzkit.qzTimeout).
"""

from ._values import Byte, Date, Error, Float, PathError, Pointer, Short, TypeMismatch
from . import _qzkit
from ._qzkit import Array, Endpoint, FileRef, Frame, from_json, load, loads, return_code_name

import collections.abc as _abc

for _cls in (Array, Endpoint, FileRef, Frame):
    _cls.__module__ = __name__
_abc.MutableMapping.register(Frame)
_abc.MutableSequence.register(Array)

# The return codes: qzkit.qzSuccess, qzkit.qzTimeout, ...
globals().update({_name: getattr(_qzkit, _name) for _name in dir(_qzkit) if _name.startswith("qz")})



def _unpickle(data):
    """A pickled frame or array: its serialized stream."""
    return loads(data)


__all__ = [
    "Array", "Byte", "Date", "Endpoint", "Error", "FileRef", "Float", "Frame", "PathError", "Pointer", "Short",
    "TypeMismatch", "from_json", "load", "loads", "return_code_name",
]
