// The published interface of KestVantaro2: what a host includes to use the
// Vantaro2 class through the automation runtime. IVantaro2 is a dual
// interface: its members stand in this virtual table order after IDispatch's
// seven entries, and the same members are reachable by name and DISPID
// through IDispatch. Events arrive on the host's _IVantaro2Events sink
// (a dispinterface) through IDispatch::Invoke with the DISPIDs below.
//
// Threads: the class is registered as apartment-threaded, and objects may be
// created and called on any threads. The drive, the SCSI manager and the
// CDDB settings are one per process, so the component takes one process-wide
// recursive lock for every call (members by vtable or Invoke, creation, final
// release, the media timer, the module's functions): calls from two threads
// take turns, one whole call at a time. Events are fired on the calling
// thread, nested inside the member or timer that fires them, and a handler
// may call members back; it must not wait for another thread that calls the
// component. A grab holds the lock to its end: cancel it from its GrabBlock
// handler (CancelGrab from another thread waits). One object works with the
// drive at a time.
//
// Exceptions: none leaves a member. A failed allocation is the MEMORY error
// (lastError and error info set as for any failure), anything else
// E_UNEXPECTED.
#pragma once
#include "automation/dispatch.h"
#include "automation/safearray.h"
#include "interface/vantaro2_ids.h"
#include "interface/vantaro2_types.h"

namespace kv::component {

using automation::BSTR;
using automation::HRESULT;
using automation::LONG;
using automation::SAFEARRAY;
using automation::VARIANT_BOOL;

// DISPIDs of _IVantaro2Events.
inline constexpr automation::DISPID DISPID_GrabBlock = 1;
inline constexpr automation::DISPID DISPID_EndReadTrack = 2;
inline constexpr automation::DISPID DISPID_CDDBQueryStatus = 3;
inline constexpr automation::DISPID DISPID_GrabRetry = 4;
inline constexpr automation::DISPID DISPID_MediaChange = 5;

class IVantaro2 : public automation::IDispatch {
public:
    virtual HRESULT RefreshCD() = 0;
    virtual HRESULT OpenTrack(LONG trackNum) = 0;
    virtual HRESULT ReadTrack(LONG nSamples, SAFEARRAY** WavArray) = 0;
    virtual HRESULT SeekTrack(LONG nSamples, FileSeekConstants Origin, LONG* CurrentSamples) = 0;
    virtual HRESULT CloseTrack() = 0;
    virtual HRESULT GrabTrackToWav(BSTR fileName, LONG* pVal) = 0;
    virtual HRESULT GrabTrackToRaw(BSTR fileName, LONG* pVal) = 0;
    virtual HRESULT CancelGrab() = 0;
    virtual HRESULT Eject() = 0;
    virtual HRESULT GetCDDBInfo(CDDBSource source, VARIANT_BOOL* pVal) = 0;
    virtual HRESULT SetSafeModeParams(LONG timeGrab, LONG timeCoolDown) = 0;
    virtual HRESULT DriverOpen() = 0;
    virtual HRESULT DriverClose() = 0;
    virtual HRESULT get_driveNum(LONG* pVal) = 0;
    virtual HRESULT put_driveNum(LONG newVal) = 0;
    virtual HRESULT get_driveCount(LONG* pVal) = 0;
    virtual HRESULT get_driveName(BSTR* pVal) = 0;
    virtual HRESULT get_driveLetter(BSTR* pVal) = 0;
    virtual HRESULT get_driveReadType(ReadTypeConstants* pVal) = 0;
    virtual HRESULT put_driveReadType(ReadTypeConstants newVal) = 0;
    virtual HRESULT get_driveSpeed(LONG* pVal) = 0;
    virtual HRESULT put_driveSpeed(LONG newVal) = 0;
    virtual HRESULT get_driveSpinUpTime(LONG* pVal) = 0;
    virtual HRESULT put_driveSpinUpTime(LONG newVal) = 0;
    virtual HRESULT get_driveLockCDTrayDuringGrab(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_driveLockCDTrayDuringGrab(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_cdType(CDDiskType* pVal) = 0;
    virtual HRESULT get_cdID(LONG* pVal) = 0;
    virtual HRESULT get_GrabModePreset(GrabModePreset* pVal) = 0;
    virtual HRESULT put_GrabModePreset(GrabModePreset newVal) = 0;
    virtual HRESULT get_grabOnErrorAction(GrabActionOnError* pVal) = 0;
    virtual HRESULT put_grabOnErrorAction(GrabActionOnError newVal) = 0;
    virtual HRESULT get_grabOnErrorRetries(LONG* pVal) = 0;
    virtual HRESULT put_grabOnErrorRetries(LONG newVal) = 0;
    virtual HRESULT get_grabUseExternalASPI(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_grabUseExternalASPI(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_grabSafeMode(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_grabSafeMode(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_trackNum(LONG* pVal) = 0;
    virtual HRESULT put_trackNum(LONG newVal) = 0;
    virtual HRESULT get_trackCount(LONG* pVal) = 0;
    virtual HRESULT get_trackDuration(LONG* pVal) = 0;
    virtual HRESULT get_trackSamples(LONG* pVal) = 0;
    virtual HRESULT get_cddbTimeOut(LONG* pVal) = 0;
    virtual HRESULT put_cddbTimeOut(LONG newVal) = 0;
    virtual HRESULT get_cddbServerAddress(BSTR* pVal) = 0;
    virtual HRESULT put_cddbServerAddress(BSTR newVal) = 0;
    virtual HRESULT get_cddbAgentName(BSTR* pVal) = 0;
    virtual HRESULT put_cddbAgentName(BSTR newVal) = 0;
    virtual HRESULT get_cddbServerHTTPPort(LONG* pVal) = 0;
    virtual HRESULT put_cddbServerHTTPPort(LONG newVal) = 0;
    virtual HRESULT get_cddbUserEMail(BSTR* pVal) = 0;
    virtual HRESULT put_cddbUserEMail(BSTR newVal) = 0;
    virtual HRESULT get_cddbCGIScript(BSTR* pVal) = 0;
    virtual HRESULT put_cddbCGIScript(BSTR newVal) = 0;
    virtual HRESULT get_cddbInfoArtist(BSTR* pVal) = 0;
    virtual HRESULT get_cddbInfoAlbum(BSTR* pVal) = 0;
    virtual HRESULT get_cddbInfoGenre(BSTR* pVal) = 0;
    virtual HRESULT get_cddbInfoTitle(BSTR* pVal) = 0;
    virtual HRESULT get_sfmdGrabTime(LONG* pVal) = 0;
    virtual HRESULT get_sfmdCoolDownTime(LONG* pVal) = 0;
    virtual HRESULT get_Status(LONG* pVal) = 0;
    virtual HRESULT get_LastErrorNum(ErrorConstants* pVal) = 0;

protected:
    ~IVantaro2() = default;
};

} // namespace kv::component
