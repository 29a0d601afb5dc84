"""KestVantaro2 from Python.

The late-bound object, as the component's interface has it::

    v = kestvantaro.Dispatch("KestVantaro2.Vantaro2")
    v.DriverOpen(); v.driveNum = 1; v.RefreshCD(); v.trackCount

Failures of the component raise kestvantaro.Error (hresult, description,
source); arguments of the wrong type or range raise TypeError, OverflowError
or ValueError naming the member and the argument.
"""
from ._automation import Connection, Dispatch, Error, Method, Object, WithEvents, members, pump

__all__ = ["Connection", "Dispatch", "Error", "Method", "Object", "WithEvents", "members", "pump"]
