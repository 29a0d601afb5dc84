// The Vantaro2 automation object: IVantaro2 (dual, dispatched from the type
// library's table), ISupportErrorInfo and IConnectionPointContainer with the
// one connection point for _IVantaro2Events. Each vtable member is a thin
// forwarder to the function that implements it on the object's core, run
// through Enter: under the component's process-wide lock, with no exception
// leaving (core/entry_guard.h). Invoke reaches the members through their
// vtable slots, so a dispatched call takes the lock once, in the member.
#pragma once
#include <atomic>

#include "automation/connection.h"
#include "automation/dispatch.h"
#include "automation/errorinfo.h"
#include "automation/server.h"
#include "component/guarded_connection_point.h"
#include "core/component_core.h"
#include "core/entry_guard.h"
#include "interface/vantaro2.h"

namespace kv::component {

class Vantaro2Object final : public automation::DispatchImpl<IVantaro2>,
                             public automation::ISupportErrorInfo,
                             public automation::IConnectionPointContainer {
public:
    // Creates an object (construction of the core: log level, log file,
    // constructor lines) and queries it for iid. locks, when given, counts the
    // object for the module's DllCanUnloadNow.
    static HRESULT Create(automation::REFIID iid, void** object, automation::ServerLocks* locks = nullptr);

    ComponentCore& core() { return core_; }

    // IDispatch: the type info keeps the module loaded while the host holds it.
    HRESULT GetTypeInfoCount(automation::UINT* count) override;
    HRESULT GetTypeInfo(automation::UINT index, automation::LCID lcid, automation::ITypeInfo** info) override;
    HRESULT GetIDsOfNames(automation::REFIID iid, automation::LPOLESTR* names, automation::UINT count,
                          automation::LCID lcid, automation::DISPID* ids) override;
    HRESULT Invoke(automation::DISPID member, automation::REFIID iid, automation::LCID lcid,
                   automation::WORD flags, automation::DISPPARAMS* params, automation::VARIANT* result,
                   automation::EXCEPINFO* excepInfo, automation::UINT* argErr) override;

    // IUnknown
    HRESULT QueryInterface(automation::REFIID iid, void** object) override;
    automation::ULONG AddRef() override;
    automation::ULONG Release() override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(automation::REFIID iid) override;

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(automation::IEnumConnectionPoints** out) override;
    HRESULT FindConnectionPoint(automation::REFIID iid, automation::IConnectionPoint** out) override;

    // IVantaro2
    HRESULT RefreshCD() override;
    HRESULT OpenTrack(LONG trackNum) override;
    HRESULT ReadTrack(LONG nSamples, SAFEARRAY** WavArray) override;
    HRESULT SeekTrack(LONG nSamples, FileSeekConstants Origin, LONG* CurrentSamples) override;
    HRESULT CloseTrack() override;
    HRESULT GrabTrackToWav(BSTR fileName, LONG* pVal) override;
    HRESULT GrabTrackToRaw(BSTR fileName, LONG* pVal) override;
    HRESULT CancelGrab() override;
    HRESULT Eject() override;
    HRESULT GetCDDBInfo(CDDBSource source, VARIANT_BOOL* pVal) override;
    HRESULT SetSafeModeParams(LONG timeGrab, LONG timeCoolDown) override;
    HRESULT DriverOpen() override;
    HRESULT DriverClose() override;
    HRESULT get_driveNum(LONG* pVal) override;
    HRESULT put_driveNum(LONG newVal) override;
    HRESULT get_driveCount(LONG* pVal) override;
    HRESULT get_driveName(BSTR* pVal) override;
    HRESULT get_driveLetter(BSTR* pVal) override;
    HRESULT get_driveReadType(ReadTypeConstants* pVal) override;
    HRESULT put_driveReadType(ReadTypeConstants newVal) override;
    HRESULT get_driveSpeed(LONG* pVal) override;
    HRESULT put_driveSpeed(LONG newVal) override;
    HRESULT get_driveSpinUpTime(LONG* pVal) override;
    HRESULT put_driveSpinUpTime(LONG newVal) override;
    HRESULT get_driveLockCDTrayDuringGrab(VARIANT_BOOL* pVal) override;
    HRESULT put_driveLockCDTrayDuringGrab(VARIANT_BOOL newVal) override;
    HRESULT get_cdType(CDDiskType* pVal) override;
    HRESULT get_cdID(LONG* pVal) override;
    HRESULT get_GrabModePreset(GrabModePreset* pVal) override;
    HRESULT put_GrabModePreset(GrabModePreset newVal) override;
    HRESULT get_grabOnErrorAction(GrabActionOnError* pVal) override;
    HRESULT put_grabOnErrorAction(GrabActionOnError newVal) override;
    HRESULT get_grabOnErrorRetries(LONG* pVal) override;
    HRESULT put_grabOnErrorRetries(LONG newVal) override;
    HRESULT get_grabUseExternalASPI(VARIANT_BOOL* pVal) override;
    HRESULT put_grabUseExternalASPI(VARIANT_BOOL newVal) override;
    HRESULT get_grabSafeMode(VARIANT_BOOL* pVal) override;
    HRESULT put_grabSafeMode(VARIANT_BOOL newVal) override;
    HRESULT get_trackNum(LONG* pVal) override;
    HRESULT put_trackNum(LONG newVal) override;
    HRESULT get_trackCount(LONG* pVal) override;
    HRESULT get_trackDuration(LONG* pVal) override;
    HRESULT get_trackSamples(LONG* pVal) override;
    HRESULT get_cddbTimeOut(LONG* pVal) override;
    HRESULT put_cddbTimeOut(LONG newVal) override;
    HRESULT get_cddbServerAddress(BSTR* pVal) override;
    HRESULT put_cddbServerAddress(BSTR newVal) override;
    HRESULT get_cddbAgentName(BSTR* pVal) override;
    HRESULT put_cddbAgentName(BSTR newVal) override;
    HRESULT get_cddbServerHTTPPort(LONG* pVal) override;
    HRESULT put_cddbServerHTTPPort(LONG newVal) override;
    HRESULT get_cddbUserEMail(BSTR* pVal) override;
    HRESULT put_cddbUserEMail(BSTR newVal) override;
    HRESULT get_cddbCGIScript(BSTR* pVal) override;
    HRESULT put_cddbCGIScript(BSTR newVal) override;
    HRESULT get_cddbInfoArtist(BSTR* pVal) override;
    HRESULT get_cddbInfoAlbum(BSTR* pVal) override;
    HRESULT get_cddbInfoGenre(BSTR* pVal) override;
    HRESULT get_cddbInfoTitle(BSTR* pVal) override;
    HRESULT get_sfmdGrabTime(LONG* pVal) override;
    HRESULT get_sfmdCoolDownTime(LONG* pVal) override;
    HRESULT get_Status(LONG* pVal) override;
    HRESULT get_LastErrorNum(ErrorConstants* pVal) override;

private:
    explicit Vantaro2Object(automation::ServerLocks* locks);
    ~Vantaro2Object();

    HRESULT WrappedTypeInfo(automation::UINT index, automation::LCID lcid, automation::ITypeInfo** info);

    template <class Work> HRESULT Enter(Work&& work) { return EnterComponent(&core_, work); }

    std::atomic<automation::ULONG> refs_{0};
    automation::ServerLocks* locks_;
    // Declared before the core so that the core's final release still finds
    // the connection point in place.
    automation::ConnectionPoint events_;
    GuardedConnectionPoint hostEvents_{events_}; // what hosts are handed
    ComponentCore core_;
};

} // namespace kv::component
