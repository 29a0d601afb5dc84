/*
 * Implements the COM side of the Vantaro2 automation object. Host calls arrive through the vtable
 * or Invoke; the members convert between automation types and the plain types of the layers below,
 * and hand the work to functions that act on the one core_ of the object. Create is the way in,
 * because the constructor is private; from then on the reference count decides the lifetime, and
 * the last Release destroys the object under the component lock. Type info goes out inside a
 * ModuleTypeInfo, which, like the object itself, holds a count on the module while it lives. Two
 * macros near the end generate the metadata text properties.
 */
#include "component/vantaro2_object.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "component/type_library.h"
#include "core/refresh.h"
#include "core/settings.h"
#include "core/status.h"
#include "extract/streaming.h"
#include "extract/track_to_file.h"
#include "metadata/lookup.h"
#include "platform/codepage.h"

namespace kv::component {
namespace {

using automation::E_POINTER;
using automation::S_OK;

// Hands an ANSI text to the host as a new automation string.
HRESULT ReturnText(HRESULT hr, const std::string& text, BSTR* out) {
    // A failed hr leaves *out untouched, so the host keeps whatever its variable held. The caller
    // must have tested out for null already. On success the new string belongs to the host, as COM
    // requires of out parameters.
    if (automation::Succeeded(hr)) {
        *out = automation::AllocBstr(platform::AnsiToWide(text));
    }
    return hr;
}

// The runtime's type info points into this module's tables and thunks; this
// wrapper counts it toward DllCanUnloadNow for as long as the host holds it.
class ModuleTypeInfo final : public automation::ITypeInfo {
public:
    ModuleTypeInfo(automation::ITypeInfo* inner, automation::ServerLocks* locks)
        : inner_(inner), locks_(locks) {
        // locks is null when the object was created without a ServerLocks. The destructor tests
        // the same pointer, so Lock and Unlock stay paired either way.
        if (locks_ != nullptr) {
            locks_->Lock();
        }
    }
    // A member-wise copy would carry locks_ without having called Lock, and its destructor would
    // then call Unlock once too often.
    ModuleTypeInfo(const ModuleTypeInfo&) = delete;
    ModuleTypeInfo& operator=(const ModuleTypeInfo&) = delete;

    // Answered here instead of being forwarded to inner_: a pointer obtained from inner_ would let
    // the host hold type info that no longer counts toward the module.
    HRESULT QueryInterface(automation::REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == automation::IID_IUnknown || iid == automation::IID_ITypeInfo) {
            *object = static_cast<automation::ITypeInfo*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return automation::E_NOINTERFACE;
    }
    automation::ULONG AddRef() override { return ++refs_; }
    automation::ULONG Release() override {
        // The count is kept in a local because refs_ no longer exists after delete this. A second
        // read of refs_ could also see a change made by another thread in between.
        const automation::ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    // From here through Invoke the arguments and results pass unchanged, so the wrapper differs
    // from inner_ in identity and lifetime, not in behaviour.
    HRESULT GetInterfaceDesc(const automation::InterfaceDesc** desc) override {
        return inner_->GetInterfaceDesc(desc);
    }
    HRESULT GetDocumentation(automation::MEMBERID memberId, BSTR* name, BSTR* docString,
                             automation::DWORD* helpContext, BSTR* helpFile) override {
        return inner_->GetDocumentation(memberId, name, docString, helpContext, helpFile);
    }
    HRESULT GetNames(automation::MEMBERID memberId, BSTR* names, automation::UINT maxNames,
                     automation::UINT* count) override {
        return inner_->GetNames(memberId, names, maxNames, count);
    }
    HRESULT GetIDsOfNames(automation::LPOLESTR* names, automation::UINT count,
                          automation::MEMBERID* ids) override {
        return inner_->GetIDsOfNames(names, count, ids);
    }
    HRESULT Invoke(void* instance, automation::MEMBERID memberId, automation::WORD flags,
                   automation::DISPPARAMS* params, automation::VARIANT* result,
                   automation::EXCEPINFO* excepInfo, automation::UINT* argErr) override {
        return inner_->Invoke(instance, memberId, flags, params, result, excepInfo, argErr);
    }

private:
    // Private, so a wrapper can be destroyed through Release and in no other way. inner_ is let go
    // before Unlock on purpose: once the count drops, the module may be unloaded, and the inner
    // object refers to its tables. Left to the normal member destruction, inner_ would be released
    // after Unlock.
    ~ModuleTypeInfo() {
        inner_.Reset();
        if (locks_ != nullptr) {
            locks_->Unlock();
        }
    }
    automation::ComPtr<automation::ITypeInfo> inner_;
    automation::ServerLocks* locks_;
    // Starts at 1, the creator's reference. WrappedTypeInfo passes that reference on to the host
    // without a further AddRef.
    std::atomic<automation::ULONG> refs_{1};
};

} // namespace

// Members are constructed in the order the class declares them, not the order written here, so
// events_ and hostEvents_ exist before core_. The body can therefore give core_ the address of
// events_, which remains valid for as long as core_ lives. The reference count is still 0 at this
// point; Create takes the first reference.
Vantaro2Object::Vantaro2Object(automation::ServerLocks* locks)
    : DispatchImpl<IVantaro2>(Vantaro2InterfaceDesc()), locks_(locks), events_(*this, DIID__IVantaro2Events) {
    core_.SetEventPoint(&events_);
    core_.SetOwner(static_cast<IVantaro2*>(this));
    if (locks_ != nullptr) {
        locks_->Lock();
    }
}

Vantaro2Object::~Vantaro2Object() {
    // Undoes the count taken in the constructor. This also happens when Create builds an object
    // whose QueryInterface then fails, so a refused interface leaves no count behind.
    if (locks_ != nullptr) {
        locks_->Unlock();
    }
}

HRESULT Vantaro2Object::Create(automation::REFIID iid, void** object, automation::ServerLocks* locks) {
    // Past this test *object is set to null first, so the host finds null there if the allocation
    // or the query fails.
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // The core argument is null because no core exists before the object is built.
    return EnterComponent(nullptr, [&] {
        // The nothrow form returns null when memory runs out, which becomes E_OUTOFMEMORY below.
        auto* created = new (std::nothrow) Vantaro2Object(locks);
        if (created == nullptr) {
            return automation::E_OUTOFMEMORY;
        }
        // The temporary reference keeps the object alive during the query. On success the count
        // goes 0, 1, 2 and back to 1, which is the host's reference. For an unknown iid it goes 0,
        // 1, 0, and the Release below deletes the object. Without this AddRef, a failed query
        // would leave an object that nobody frees.
        created->AddRef();
        const HRESULT hr = created->QueryInterface(iid, object);
        created->Release();
        return hr;
    });
}

HRESULT Vantaro2Object::GetTypeInfoCount(automation::UINT* count) {
    // The base class is named explicitly here and in the next two members, because an unqualified
    // call would reach this override again and recurse without end. StopExceptions stands in place
    // of Enter since the locking happens in the member that gets invoked.
    return StopExceptions(&core_, [&] { return DispatchImpl<IVantaro2>::GetTypeInfoCount(count); });
}

HRESULT Vantaro2Object::GetIDsOfNames(automation::REFIID iid, automation::LPOLESTR* names,
                                      automation::UINT count, automation::LCID lcid,
                                      automation::DISPID* ids) {
    return StopExceptions(
        &core_, [&] { return DispatchImpl<IVantaro2>::GetIDsOfNames(iid, names, count, lcid, ids); });
}

HRESULT Vantaro2Object::Invoke(automation::DISPID member, automation::REFIID iid, automation::LCID lcid,
                               automation::WORD flags, automation::DISPPARAMS* params,
                               automation::VARIANT* result, automation::EXCEPINFO* excepInfo,
                               automation::UINT* argErr) {
    return StopExceptions(&core_, [&] {
        return DispatchImpl<IVantaro2>::Invoke(member, iid, lcid, flags, params, result, excepInfo, argErr);
    });
}

HRESULT Vantaro2Object::GetTypeInfo(automation::UINT index, automation::LCID lcid,
                                    automation::ITypeInfo** info) {
    return StopExceptions(&core_, [&] { return WrappedTypeInfo(index, lcid, info); });
}

HRESULT Vantaro2Object::WrappedTypeInfo(automation::UINT index, automation::LCID lcid,
                                        automation::ITypeInfo** info) {
    automation::ITypeInfo* inner = nullptr;
    // A null info is passed on as null, so the base class chooses the result for it. Otherwise the
    // pointer lands in the local inner, and the host is never given the unwrapped type info.
    const HRESULT hr = DispatchImpl<IVantaro2>::GetTypeInfo(index, lcid, info == nullptr ? nullptr : &inner);
    // With a null info there is nowhere to store a wrapper, so hr is returned as it is, even if it
    // reports success.
    if (info == nullptr || automation::Failed(hr)) {
        return hr;
    }
    // A throwing new would leave the function before inner is released and leak that reference;
    // nothrow lets both outcomes continue to the next line.
    auto* wrapped = new (std::nothrow) ModuleTypeInfo(inner, locks_);
    // Placed before the null test so that one call serves both paths. If the wrapper was built,
    // its own reference keeps inner alive; if not, this gives back the one obtained above.
    inner->Release(); // the wrapper holds its own reference
    if (wrapped == nullptr) {
        return automation::E_OUTOFMEMORY;
    }
    *info = wrapped;
    return S_OK;
}

HRESULT Vantaro2Object::QueryInterface(automation::REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    // Each interface sits in a different base class, so the casts yield different addresses within
    // one object. IUnknown has to map to the same base on every query, because COM clients compare
    // IUnknown pointers to tell whether two interfaces belong to the same object.
    if (iid == automation::IID_IUnknown || iid == automation::IID_IDispatch || iid == IID_IVantaro2) {
        *object = static_cast<IVantaro2*>(this);
    } else if (iid == automation::IID_ISupportErrorInfo) {
        *object = static_cast<automation::ISupportErrorInfo*>(this);
    } else if (iid == automation::IID_IConnectionPointContainer) {
        *object = static_cast<automation::IConnectionPointContainer*>(this);
    } else {
        *object = nullptr;
        return automation::E_NOINTERFACE;
    }
    // Reached for a supported iid only. The reference belongs to the caller, who must release it.
    AddRef();
    return S_OK;
}

automation::ULONG Vantaro2Object::AddRef() {
    return ++refs_;
}

automation::ULONG Vantaro2Object::Release() {
    // Taken from the decrement itself, so exactly one caller sees 0 and runs the deletion, even
    // when several threads release at once.
    const automation::ULONG left = --refs_;
    if (left == 0) {
        // The final release closes an open driver and forgets the active
        // instance: shared state, so under the lock.
        EnterComponent(nullptr, [this] {
            // core_ dies inside this call, which is why null was passed to EnterComponent instead
            // of &core_. Nothing after this line may touch a member; left is a local of Release
            // and can still be returned.
            delete this;
            return S_OK;
        });
    }
    return left;
}

HRESULT Vantaro2Object::InterfaceSupportsErrorInfo(automation::REFIID iid) {
    // S_FALSE is a success code, so a caller has to compare with S_OK; a plain success test would
    // take the answer for a yes in both cases.
    return iid == IID_IVantaro2 ? S_OK : automation::S_FALSE;
}

HRESULT Vantaro2Object::EnumConnectionPoints(automation::IEnumConnectionPoints** out) {
    return EnterComponent(nullptr, [&] {
        // The list holds hostEvents_, the guarded form, and not events_ itself, so enumeration
        // leads a host to the same connection point as FindConnectionPoint.
        automation::IConnectionPoint* points[] = {&hostEvents_};
        return automation::CreateConnectionPointEnumerator(points, out);
    });
}

HRESULT Vantaro2Object::FindConnectionPoint(automation::REFIID iid, automation::IConnectionPoint** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    // One outgoing interface is offered. For any other iid the host gets this error and the null
    // already stored in *out.
    if (iid != DIID__IVantaro2Events) {
        return automation::CONNECT_E_NOCONNECTION;
    }
    // The returned pointer carries a reference of its own, which the host has to release.
    hostEvents_.AddRef();
    *out = &hostEvents_;
    return S_OK;
}

// ---- Lifecycle and status ----

HRESULT Vantaro2Object::DriverOpen() {
    return Enter([&] { return core_.DriverOpen(); });
}
HRESULT Vantaro2Object::DriverClose() {
    return Enter([&] { return core_.DriverClose(); });
}

HRESULT Vantaro2Object::get_Status(LONG* pVal) {
    return Enter([&] {
        // The test must come before *pVal is formed, since GetStatus writes through it into the
        // host's variable.
        if (pVal == nullptr) {
            return E_POINTER;
        }
        return GetStatus(core_, *pVal);
    });
}

HRESULT Vantaro2Object::get_LastErrorNum(ErrorConstants* pVal) {
    // GetLastErrorNum delivers a number and no HRESULT, so with a valid pointer this call reports
    // S_OK. The stored error is the property's value, not the result of reading it.
    return Enter([&] {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        *pVal = static_cast<ErrorConstants>(GetLastErrorNum(core_));
        return S_OK;
    });
}

// ---- Disc refresh and tracks ----

HRESULT Vantaro2Object::RefreshCD() {
    // The component:: prefix selects the free function. Inside the class the bare name would find
    // the member itself; Eject and SetSafeModeParams are qualified for the same reason.
    return Enter([&] { return component::RefreshCD(core_); });
}
HRESULT Vantaro2Object::Eject() {
    return Enter([&] { return component::Eject(core_); });
}

HRESULT Vantaro2Object::get_trackNum(LONG* pVal) {
    // This is the pattern of the LONG and VARIANT_BOOL getters: a null pointer yields E_POINTER,
    // and otherwise the called function works directly on the host's variable.
    return Enter([&] { return pVal ? GetTrackNum(core_, *pVal) : E_POINTER; });
}
HRESULT Vantaro2Object::put_trackNum(LONG newVal) {
    // No range is tested at this level in the setters. The value goes down as given, and the
    // HRESULT that comes back is what the host sees.
    return Enter([&] { return PutTrackNum(core_, newVal); });
}
HRESULT Vantaro2Object::get_trackCount(LONG* pVal) {
    return Enter([&] { return pVal ? GetTrackCount(core_, *pVal) : E_POINTER; });
}
HRESULT Vantaro2Object::get_trackDuration(LONG* pVal) {
    return Enter([&] { return pVal ? GetTrackDuration(core_, *pVal) : E_POINTER; });
}
HRESULT Vantaro2Object::get_trackSamples(LONG* pVal) {
    return Enter([&] { return pVal ? GetTrackSamples(core_, *pVal) : E_POINTER; });
}

// ---- Drive and grab settings ----

HRESULT Vantaro2Object::get_driveNum(LONG* pVal) {
    return Enter([&] { return pVal ? GetDriveNum(core_, *pVal) : E_POINTER; });
}
HRESULT Vantaro2Object::put_driveNum(LONG newVal) {
    return Enter([&] { return PutDriveNum(core_, newVal); });
}
HRESULT Vantaro2Object::get_driveCount(LONG* pVal) {
    return Enter([&] { return pVal ? GetDriveCount(core_, *pVal) : E_POINTER; });
}

HRESULT Vantaro2Object::get_driveName(BSTR* pVal) {
    return Enter([&] {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        std::string text;
        // text is delivered only if this succeeds. On failure ReturnText drops it and passes hr
        // through.
        const HRESULT hr = GetDriveName(core_, text);
        return ReturnText(hr, text, pVal);
    });
}

HRESULT Vantaro2Object::get_driveLetter(BSTR* pVal) {
    return Enter([&] {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        std::string text;
        const HRESULT hr = GetDriveLetter(core_, text);
        return ReturnText(hr, text, pVal);
    });
}

HRESULT Vantaro2Object::get_driveReadType(ReadTypeConstants* pVal) {
    return Enter([&] {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        // The core function fills a std::int32_t, not the enumeration, so the value takes a detour
        // through this local. It is copied to the host even if hr reports failure, and starts at 0
        // so that a failure which stores nothing gives the host 0 and not stack garbage.
        // get_cdType, get_GrabModePreset and get_grabOnErrorAction work the same way; the text
        // getters, by contrast, write nothing on failure.
        std::int32_t value = 0;
        const HRESULT hr = GetDriveReadType(core_, value);
        *pVal = static_cast<ReadTypeConstants>(value);
        return hr;
    });
}
HRESULT Vantaro2Object::put_driveReadType(ReadTypeConstants newVal) {
    return Enter([&] { return PutDriveReadType(core_, newVal); });
}

HRESULT Vantaro2Object::get_driveSpeed(LONG* pVal) {
    return Enter([&] { return pVal ? GetDriveSpeed(core_, *pVal) : E_POINTER; });
}
HRESULT Vantaro2Object::put_driveSpeed(LONG newVal) {
    return Enter([&] { return PutDriveSpeed(core_, newVal); });
}
HRESULT Vantaro2Object::get_driveSpinUpTime(LONG* pVal) {
    return Enter([&] { return pVal ? GetDriveSpinUpTime(core_, *pVal) : E_POINTER; });
}
HRESULT Vantaro2Object::put_driveSpinUpTime(LONG newVal) {
    return Enter([&] { return PutDriveSpinUpTime(core_, newVal); });
}
HRESULT Vantaro2Object::get_driveLockCDTrayDuringGrab(VARIANT_BOOL* pVal) {
    return Enter([&] { return pVal ? GetDriveLockCDTrayDuringGrab(core_, *pVal) : E_POINTER; });
}
HRESULT Vantaro2Object::put_driveLockCDTrayDuringGrab(VARIANT_BOOL newVal) {
    // This layer does not convert the flag. An automation host passes true as -1, not 1, so code
    // further down should test for nonzero.
    return Enter([&] { return PutDriveLockCDTrayDuringGrab(core_, newVal); });
}

HRESULT Vantaro2Object::get_cdType(CDDiskType* pVal) {
    return Enter([&] {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        std::int32_t value = 0;
        const HRESULT hr = GetCdType(core_, value);
        *pVal = static_cast<CDDiskType>(value);
        return hr;
    });
}

HRESULT Vantaro2Object::get_GrabModePreset(GrabModePreset* pVal) {
    // The reading half of this property goes to the core settings, while put_GrabModePreset,
    // further down, goes to the extraction layer.
    return Enter([&] {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        std::int32_t value = 0;
        const HRESULT hr = GetGrabModePreset(core_, value);
        *pVal = static_cast<GrabModePreset>(value);
        return hr;
    });
}

HRESULT Vantaro2Object::get_grabOnErrorAction(GrabActionOnError* pVal) {
    return Enter([&] {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        std::int32_t value = 0;
        const HRESULT hr = GetGrabOnErrorAction(core_, value);
        *pVal = static_cast<GrabActionOnError>(value);
        return hr;
    });
}
HRESULT Vantaro2Object::put_grabOnErrorAction(GrabActionOnError newVal) {
    return Enter([&] { return PutGrabOnErrorAction(core_, newVal); });
}
HRESULT Vantaro2Object::get_grabOnErrorRetries(LONG* pVal) {
    return Enter([&] { return pVal ? GetGrabOnErrorRetries(core_, *pVal) : E_POINTER; });
}
HRESULT Vantaro2Object::put_grabOnErrorRetries(LONG newVal) {
    return Enter([&] { return PutGrabOnErrorRetries(core_, newVal); });
}
HRESULT Vantaro2Object::get_grabUseExternalASPI(VARIANT_BOOL* pVal) {
    return Enter([&] { return pVal ? GetGrabUseExternalASPI(core_, *pVal) : E_POINTER; });
}
HRESULT Vantaro2Object::put_grabUseExternalASPI(VARIANT_BOOL newVal) {
    return Enter([&] { return PutGrabUseExternalASPI(core_, newVal); });
}
HRESULT Vantaro2Object::get_grabSafeMode(VARIANT_BOOL* pVal) {
    return Enter([&] { return pVal ? GetGrabSafeMode(core_, *pVal) : E_POINTER; });
}
HRESULT Vantaro2Object::put_grabSafeMode(VARIANT_BOOL newVal) {
    return Enter([&] { return PutGrabSafeMode(core_, newVal); });
}
HRESULT Vantaro2Object::SetSafeModeParams(LONG timeGrab, LONG timeCoolDown) {
    return Enter([&] { return component::SetSafeModeParams(core_, timeGrab, timeCoolDown); });
}
HRESULT Vantaro2Object::get_sfmdGrabTime(LONG* pVal) {
    return Enter([&] { return pVal ? GetSfmdGrabTime(core_, *pVal) : E_POINTER; });
}
HRESULT Vantaro2Object::get_sfmdCoolDownTime(LONG* pVal) {
    return Enter([&] { return pVal ? GetSfmdCoolDownTime(core_, *pVal) : E_POINTER; });
}

// ---- Streaming, grabs to file, presets (extraction layer) ----

HRESULT Vantaro2Object::OpenTrack(LONG trackNum) {
    return Enter([&] {
        // A sink may release the host's last reference from an event handler.
        const automation::ComPtr<automation::IUnknown> hold(static_cast<IVantaro2*>(this));
        // The return value is computed before hold is destroyed, so core_ outlives the whole
        // extract call even when an event handler gives up the host's reference. The other members
        // that declare hold rely on the same order.
        return extract::OpenTrack(core_, trackNum);
    });
}

HRESULT Vantaro2Object::ReadTrack(LONG nSamples, SAFEARRAY** WavArray) {
    return Enter([&] {
        // A sink may release the host's last reference from an event handler.
        const automation::ComPtr<automation::IUnknown> hold(static_cast<IVantaro2*>(this));
        // Tested before the read, so samples are not taken from the track with nowhere to put
        // them.
        if (WavArray == nullptr) {
            return E_POINTER;
        }
        std::vector<std::int16_t> samples;
        // hr is not acted on here. Whatever it says, the code goes on to build the array and
        // returns hr at the end, so a host can receive a failure together with a valid array.
        const HRESULT hr = extract::ReadTrack(core_, nSamples, samples);
        // The host always gets an array, an empty one when nothing is handed out.
        SAFEARRAY* array = automation::SafeArrayCreateVector(automation::VT_I2, 0,
                                                             static_cast<automation::ULONG>(samples.size()));
        // This out-of-memory result replaces hr, and the host's pointer is set to null so that it
        // does not keep a stale value.
        if (array == nullptr) {
            *WavArray = nullptr;
            return automation::E_OUTOFMEMORY;
        }
        // An empty vector may have a null data pointer, which memcpy must not be given, so the
        // copy is skipped and the array stays at zero elements.
        if (!samples.empty()) {
            void* data = nullptr;
            if (automation::Succeeded(automation::SafeArrayAccessData(array, &data))) {
                // The array counts elements, memcpy counts bytes: 4 samples make a VT_I2 array
                // with indexes 0 to 3 and a copy of 8 bytes. The array must be unlocked again
                // afterwards, because a locked SAFEARRAY cannot be destroyed by its owner.
                std::memcpy(data, samples.data(), samples.size() * sizeof(std::int16_t));
                automation::SafeArrayUnaccessData(array);
            }
        }
        *WavArray = array;
        // Ownership of the array has passed to the host through *WavArray.
        return hr;
    });
}

HRESULT Vantaro2Object::SeekTrack(LONG nSamples, FileSeekConstants Origin, LONG* CurrentSamples) {
    return Enter([&] {
        if (CurrentSamples == nullptr) {
            return E_POINTER;
        }
        return extract::SeekTrack(core_, nSamples, Origin, *CurrentSamples);
    });
}

HRESULT Vantaro2Object::CloseTrack() {
    return Enter([&] { return extract::CloseTrack(core_); });
}

// pVal keeps what the host passed in.
HRESULT Vantaro2Object::GrabTrackToWav(BSTR fileName, LONG*) {
    // The second parameter has no name and is not read, so a null pointer is accepted, unlike the
    // out pointer of ReadTrack or SeekTrack.
    return Enter([&] {
        // A sink may release the host's last reference from an event handler.
        const automation::ComPtr<automation::IUnknown> hold(static_cast<IVantaro2*>(this));
        return extract::GrabTrackToWav(core_, automation::BstrView(fileName));
    });
}
HRESULT Vantaro2Object::GrabTrackToRaw(BSTR fileName, LONG*) {
    return Enter([&] {
        // A sink may release the host's last reference from an event handler.
        const automation::ComPtr<automation::IUnknown> hold(static_cast<IVantaro2*>(this));
        return extract::GrabTrackToRaw(core_, automation::BstrView(fileName));
    });
}
HRESULT Vantaro2Object::CancelGrab() {
    return Enter([&] { return extract::CancelGrab(core_); });
}
HRESULT Vantaro2Object::put_GrabModePreset(GrabModePreset newVal) {
    // Unlike the other grab settings, this setter leads into the extraction layer.
    return Enter([&] { return extract::PutGrabModePreset(core_, newVal); });
}

// ---- Disc metadata (metadata layer) ----

namespace {

// A null automation string arrives as "".
std::string AnsiOf(BSTR text) {
    // The result is a separate std::string, so nothing below depends on the host's BSTR after the
    // call. The host keeps ownership of text, as with any COM in parameter, and it is not freed
    // here.
    return platform::WideToAnsi(automation::BstrView(text));
}

} // namespace

HRESULT Vantaro2Object::get_cdID(LONG* pVal) {
    return Enter([&] { return pVal ? metadata::GetCdId(core_, *pVal) : E_POINTER; });
}

HRESULT Vantaro2Object::GetCDDBInfo(CDDBSource source, VARIANT_BOOL* pVal) {
    return Enter([&] {
        // A sink may release the host's last reference from an event handler.
        const automation::ComPtr<automation::IUnknown> hold(static_cast<IVantaro2*>(this));
        // Checked before the lookup starts, so a null pointer costs no query and raises no events
        // from it.
        if (pVal == nullptr) {
            return E_POINTER;
        }
        return metadata::GetCDDBInfo(core_, source, *pVal);
    });
}

HRESULT Vantaro2Object::get_cddbTimeOut(LONG* pVal) {
    return Enter([&] { return pVal ? metadata::GetCddbTimeOut(core_, *pVal) : E_POINTER; });
}
HRESULT Vantaro2Object::put_cddbTimeOut(LONG newVal) {
    return Enter([&] { return metadata::PutCddbTimeOut(core_, newVal); });
}
HRESULT Vantaro2Object::get_cddbServerHTTPPort(LONG* pVal) {
    return Enter([&] { return pVal ? metadata::GetCddbServerHTTPPort(core_, *pVal) : E_POINTER; });
}
HRESULT Vantaro2Object::put_cddbServerHTTPPort(LONG newVal) {
    return Enter([&] { return metadata::PutCddbServerHTTPPort(core_, newVal); });
}

// Generates a text getter: member is the interface method, function its counterpart in metadata.
// The null test stands outside Enter, so a bad pointer is answered without taking the lock.
// Conversion and allocation happen inside, where an exception cannot reach the host.
#define KV_TEXT_GET(member, function)                                                                        \
    HRESULT Vantaro2Object::member(BSTR* pVal) {                                                             \
        if (pVal == nullptr) {                                                                               \
            return E_POINTER;                                                                                \
        }                                                                                                    \
        return Enter([&] {                                                                                   \
            std::string text;                                                                                \
            const HRESULT hr = metadata::function(core_, text);                                              \
            return ReturnText(hr, text, pVal);                                                               \
        });                                                                                                  \
    }
// AnsiOf is called inside the lambda, so an exception thrown while converting the text is stopped
// by Enter too.
#define KV_TEXT_PUT(member, function)                                                                        \
    HRESULT Vantaro2Object::member(BSTR newVal) {                                                            \
        return Enter([&] { return metadata::function(core_, AnsiOf(newVal)); });                             \
    }

// The functions behind the getters share one signature, as do those behind the setters, so a wrong
// pairing in this list would still compile. Artist, album, genre and title have no setter and are
// read-only for the host.
KV_TEXT_GET(get_cddbServerAddress, GetCddbServerAddress)
KV_TEXT_PUT(put_cddbServerAddress, PutCddbServerAddress)
KV_TEXT_GET(get_cddbAgentName, GetCddbAgentName)
KV_TEXT_PUT(put_cddbAgentName, PutCddbAgentName)
KV_TEXT_GET(get_cddbUserEMail, GetCddbUserEMail)
KV_TEXT_PUT(put_cddbUserEMail, PutCddbUserEMail)
KV_TEXT_GET(get_cddbCGIScript, GetCddbCGIScript)
KV_TEXT_PUT(put_cddbCGIScript, PutCddbCGIScript)
KV_TEXT_GET(get_cddbInfoArtist, GetCddbInfoArtist)
KV_TEXT_GET(get_cddbInfoAlbum, GetCddbInfoAlbum)
KV_TEXT_GET(get_cddbInfoGenre, GetCddbInfoGenre)
KV_TEXT_GET(get_cddbInfoTitle, GetCddbInfoTitle)

#undef KV_TEXT_GET
#undef KV_TEXT_PUT

} // namespace kv::component
