// Small objects and helpers the automation tests share.
#pragma once
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "automation/connection.h"
#include "platform/registry.h"

namespace kv::automation::testing {

// A reference-counted object that only counts: for checking that copies
// AddRef and clears Release. Lives on the stack; never deletes itself.
class CountedUnknown final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 0;
};

// An IDispatch that records its calls and answers them with a function.
// Never deletes itself (tests own it); refs shows the references held.
class RecordingDispatch final : public IDispatch {
public:
    struct Call {
        DISPID member;
        WORD flags;
        std::vector<VARTYPE> types; // of the arguments, natural order
        std::vector<LONG> values;   // VT_I2/VT_I4 values, natural order (0 otherwise)
        LCID lcid = 0;
        bool iidNull = false;     // riid was IID_NULL
        bool resultEmpty = false; // a result variant was given, VT_EMPTY
        bool noExcepInfo = false; // neither EXCEPINFO nor argErr was given
        UINT namedArgs = 0;
    };
    explicit RecordingDispatch(IID events = IID_IDispatch) : events_(events) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == events_) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override {
        Call call{member, flags, {}, {}};
        call.lcid = lcid;
        call.iidNull = iid == IID_NULL;
        call.resultEmpty = result && result->vt == VT_EMPTY;
        call.noExcepInfo = !excepInfo && !argErr;
        call.namedArgs = params->cNamedArgs;
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            call.types.push_back(v.vt);
            call.values.push_back(v.vt == VT_I4 ? v.lVal : v.vt == VT_I2 ? v.iVal : 0);
        }
        calls.push_back(call);
        if (onInvoke)
            return onInvoke(member, result);
        return S_OK;
    }

    std::atomic<ULONG> refs{0};
    std::vector<Call> calls;
    std::function<HRESULT(DISPID, VARIANT*)> onInvoke;

private:
    IID events_;
};

// Every key under path and its values, one line each, in a stable order:
//   "Key\Sub"                     a key
//   "Key\Sub @ = text"            its default value
//   "Key\Sub Name = text"         a named string value
// (dword:N and hex:.. for other types).
inline void DumpKey(platform::Registry& r, platform::RegistryRoot root, const std::string& path,
                    std::vector<std::string>& out) {
    platform::RegistryKey key = 0;
    if (r.OpenKey(root, path, platform::RegistryAccess::Read, key) != platform::RegistryStatus::Ok)
        return;
    if (!path.empty())
        out.push_back(path);
    std::vector<std::string> names = r.ValueNames(key);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        platform::RegistryValue v;
        r.QueryValue(key, name, 1 << 20, v);
        std::string text;
        if (v.type == platform::RegistryValueType::String) {
            text.assign(v.data.begin(), v.data.end());
            if (!text.empty() && text.back() == '\0')
                text.pop_back();
        } else if (v.type == platform::RegistryValueType::Dword && v.data.size() == 4) {
            text = "dword:" + std::to_string(v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                                             (static_cast<std::uint32_t>(v.data[3]) << 24));
        } else {
            text = "hex:";
            for (auto b : v.data) {
                const char* digits = "0123456789abcdef";
                text += digits[b >> 4];
                text += digits[b & 15];
            }
        }
        out.push_back(path + " " + (name.empty() ? "@" : name) + " = " + text);
    }
    std::vector<std::string> subkeys = r.SubKeys(key);
    std::sort(subkeys.begin(), subkeys.end());
    r.CloseKey(key);
    for (const std::string& sub : subkeys)
        DumpKey(r, root, path.empty() ? sub : path + "\\" + sub, out);
}

inline std::vector<std::string> Dump(platform::Registry& r,
                                     platform::RegistryRoot root = platform::RegistryRoot::ClassesRoot,
                                     const std::string& path = "") {
    std::vector<std::string> out;
    DumpKey(r, root, path, out);
    return out;
}

inline std::u16string Wide(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}
inline std::string Narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

} // namespace kv::automation::testing
