// The KESTVANTARO2Lib type library as constant data: IVantaro2 with every
// member's DISPID, kind, parameters and the thunk that reaches its virtual
// table entry; _IVantaro2Events; the enumerations; the Vantaro2 class. The
// same tables drive the object's IDispatch and are registered by the module.
#pragma once
#include "automation/typelib.h"

namespace kv::component {

const automation::InterfaceDesc& Vantaro2InterfaceDesc();
const automation::InterfaceDesc& Vantaro2EventsDesc();
const automation::LibraryDesc& Vantaro2Library();

} // namespace kv::component
