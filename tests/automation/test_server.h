// A tiny in-process server for the activation tests: one class, Counter,
// with a dual interface ICounter, registered by a script and a type library.
#pragma once
#include "automation/dispatch.h"

namespace kv::automation::testing {

inline constexpr CLSID CLSID_Counter = MakeGuid("{8C1F2A4E-6B7D-4E19-A3C5-2D9E0F1B7A63}");
inline constexpr IID IID_ICounter = MakeGuid("{3E9B7C21-5A4F-4D8E-B612-7F0C9A3D4E58}");
inline constexpr GUID LIBID_CounterLib = MakeGuid("{A47D3E90-1C2B-4F6A-8E5D-9B0C7A6F3E12}");

class ICounter : public IDispatch {
public:
    virtual HRESULT Add(LONG step, LONG* total) = 0; // DISPID 1, step optional (default 1)
    virtual HRESULT get_Total(LONG* total) = 0;      // DISPID 2
    virtual HRESULT put_Total(LONG total) = 0;

protected:
    ~ICounter() = default;
};

} // namespace kv::automation::testing
