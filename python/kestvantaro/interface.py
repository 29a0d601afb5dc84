"""The late-bound object with its members described, for help() and dir().

interface_of(obj) wraps a Dispatch object in a class made from its type
info: a property for each property (get, put or both), a method for each
method, each with the type library's help string as its docstring and the
parameter names in its signature.
"""
from __future__ import annotations

from typing import Any, Callable, Dict, List, Tuple

from . import _automation

_classes: Dict[Tuple[str, ...], type] = {}


def _method(name: str, params: List[Tuple[str, bool]], doc: str) -> Callable[..., Any]:
    def call(self: Any, *args: Any, **kwargs: Any) -> Any:
        return getattr(self._raw, name)(*args, **kwargs)
    shown = ", ".join(f"{param}=None" if optional else param for param, optional in params)
    call.__name__ = name
    call.__qualname__ = name
    call.__doc__ = f"{name}({shown})\n\n{doc}" if doc else f"{name}({shown})"
    return call


def _property(name: str, readable: bool, writable: bool, doc: str) -> property:
    def get(self: Any) -> Any:
        return getattr(self._raw, name)

    def put(self: Any, value: Any) -> None:
        setattr(self._raw, name, value)
    return property(get if readable else None, put if writable else None, doc=doc or name)


def _class_of(members: List[Tuple[str, str, str, List[Tuple[str, bool]]]]) -> type:
    key = tuple(f"{name}:{kind}" for name, kind, _, _ in members)
    if key in _classes:
        return _classes[key]
    namespace: Dict[str, Any] = {
        "__doc__": "A KestVantaro2 object: its members by the type library, with their help strings.",
        "__slots__": ("_raw",),
        "__init__": lambda self, raw: object.__setattr__(self, "_raw", raw),
        "raw": property(lambda self: self._raw, doc="The late-bound object underneath"),
    }
    kinds: Dict[str, set[str]] = {}
    docs: Dict[str, str] = {}
    for name, kind, doc, params in members:
        kinds.setdefault(name, set()).add(kind)
        if doc and (kind != "put" or name not in docs):
            docs[name] = doc
        if kind == "method":
            namespace[name] = _method(name, params, doc)
    for name, found in kinds.items():
        if "method" not in found:
            namespace[name] = _property(name, "get" in found, "put" in found, docs.get(name, ""))
    cls = type("Vantaro2", (), namespace)
    _classes[key] = cls
    return cls


def interface_of(raw: _automation.Object) -> Any:
    """raw with its members as documented attributes."""
    return _class_of(_automation.members(raw))(raw)
