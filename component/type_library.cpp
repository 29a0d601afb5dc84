/*
 * Describes the component's automation interface as constant tables that a dispatcher and the type
 * library can work from. Parameter tables feed the member tables, members feed the interface
 * descriptions, and those join the enumerations and the class in one library description, handed
 * out by the accessors at the end. Each IVantaro2 member has a small function that turns a call on
 * VARIANTs into a call on the interface: it takes arguments from a, stores a result through r and
 * passes the HRESULT back. These functions check neither types nor pointers, so their caller has
 * to prepare both. Event members carry no function.
 */
#include "component/type_library.h"

#include "interface/vantaro2.h"

namespace kv::component {
namespace {

// The void pointer must have been made from an IVantaro2 pointer. A static_cast from void* adjusts
// nothing, so the address of a derived object whose IVantaro2 base lies at another offset would
// lead the member functions to the wrong virtual table.
IVantaro2* Self(void* object) {
    return static_cast<IVantaro2*>(object);
}

// An entry holds the name, the type, the direction flags, the default value and, for a LONG that
// stands for an enumeration, the enumeration's name. The type fixes which VARIANT field the
// member's function uses: VT_I4 goes with lVal, VT_BSTR with bstrVal, VT_BOOL with boolVal. Change
// one and the other must follow, as the compiler can't see a mismatch.
constexpr automation::ParamDesc kOpenTrackParams[] = {
    {"trackNum", automation::VT_I4, automation::PARAMFLAG_FIN, {}, ""}};
// The second entry is the return value and not an argument: FRETVAL makes it the value of the call
// in a script, and the member's function finds only nSamples in a. VT_ARRAY | VT_I2 declares a
// SAFEARRAY of 16-bit integers, which is why the result goes to r->parray.
constexpr automation::ParamDesc kReadTrackParams[] = {
    {"nSamples", automation::VT_I4, automation::PARAMFLAG_FIN, {}, ""},
    {"WavArray",
     static_cast<automation::VARTYPE>(automation::VT_ARRAY | automation::VT_I2),
     automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL,
     {},
     ""}};
// Origin may be left out, so a host can call SeekTrack(44100) alone. FOPT permits the omission and
// FHASDEFAULT says that the value beside it is to be used then. The default is taken from the
// BEGIN_POS enumerator and not written as a number, so it follows the enumeration if that is
// renumbered.
constexpr automation::ParamDesc kSeekTrackParams[] = {
    {"nSamples", automation::VT_I4, automation::PARAMFLAG_FIN, {}, ""},
    {"Origin", automation::VT_I4,
     automation::PARAMFLAG_FIN | automation::PARAMFLAG_FOPT | automation::PARAMFLAG_FHASDEFAULT,
     automation::DefaultValue::Long(BEGIN_POS), "FileSeekConstants"},
    {"CurrentSamples",
     automation::VT_I4,
     automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL,
     {},
     ""}};
// A host has two outcomes to look at: the HRESULT of the call itself and the LONG in pVal, which a
// script sees as the value of the call.
constexpr automation::ParamDesc kGrabTrackToWavParams[] = {
    {"fileName", automation::VT_BSTR, automation::PARAMFLAG_FIN, {}, ""},
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
// The same shape as the WAVE table but a separate array, so either member's signature can change
// without touching the other's.
constexpr automation::ParamDesc kGrabTrackToRawParams[] = {
    {"fileName", automation::VT_BSTR, automation::PARAMFLAG_FIN, {}, ""},
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
// Left out, the source is ALL. CDDBSource appears twice in different roles: first as the
// parameter's name, last as the enumeration listed in kEnums. The result is a VARIANT_BOOL, where
// true is -1 and not 1.
constexpr automation::ParamDesc kGetCDDBInfoParams[] = {
    {"CDDBSource", automation::VT_I4,
     automation::PARAMFLAG_FIN | automation::PARAMFLAG_FOPT | automation::PARAMFLAG_FHASDEFAULT,
     automation::DefaultValue::Long(ALL), "CDDBSource"},
    {"pVal", automation::VT_BOOL, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
// Both times are required, having neither FOPT nor a default. Their order here is the order of
// a[0] and a[1] in the member's function, so swapping these two entries alone would exchange the
// times without any error.
constexpr automation::ParamDesc kSetSafeModeParamsParams[] = {
    {"timeGrab", automation::VT_I4, automation::PARAMFLAG_FIN, {}, ""},
    {"timeCoolDown", automation::VT_I4, automation::PARAMFLAG_FIN, {}, ""}};
// From here on the tables belong to properties. A get declares one return value, pVal, and so
// hands its function no arguments; a put declares one input, newVal, found in a[0]. Setting
// driveNum to 2 arrives as a[0].lVal = 2, and reading it delivers the number in r->lVal. A
// property with only a get table is read-only to hosts.
constexpr automation::ParamDesc kGet_driveNumParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kPut_driveNumParams[] = {
    {"newVal", automation::VT_I4, automation::PARAMFLAG_FIN, {}, ""}};
constexpr automation::ParamDesc kGet_driveCountParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kGet_driveNameParams[] = {
    {"pVal", automation::VT_BSTR, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kGet_driveLetterParams[] = {
    {"pVal", automation::VT_BSTR, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
// The value still travels as a VT_I4; only the last field ties it to an enumeration. A script can
// pass plain numbers, while a tool that reads the type library can offer the names.
constexpr automation::ParamDesc kGet_driveReadTypeParams[] = {
    {"pVal",
     automation::VT_I4,
     automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL,
     {},
     "ReadTypeConstants"}};
// Names the same enumeration as the get table. Hosts treat the pair as one property, so its type
// has to agree in both directions.
constexpr automation::ParamDesc kPut_driveReadTypeParams[] = {
    {"newVal", automation::VT_I4, automation::PARAMFLAG_FIN, {}, "ReadTypeConstants"}};
constexpr automation::ParamDesc kGet_driveSpeedParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kPut_driveSpeedParams[] = {
    {"newVal", automation::VT_I4, automation::PARAMFLAG_FIN, {}, ""}};
constexpr automation::ParamDesc kGet_driveSpinUpTimeParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kPut_driveSpinUpTimeParams[] = {
    {"newVal", automation::VT_I4, automation::PARAMFLAG_FIN, {}, ""}};
// A VT_BOOL takes 16 bits of the VARIANT where a VT_I4 takes 32, so the function has to go through
// boolVal. Using lVal would take in two bytes that a boolean doesn't set.
constexpr automation::ParamDesc kGet_driveLockCDTrayDuringGrabParams[] = {
    {"pVal", automation::VT_BOOL, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kPut_driveLockCDTrayDuringGrabParams[] = {
    {"newVal", automation::VT_BOOL, automation::PARAMFLAG_FIN, {}, ""}};
// Neither cdType nor the cdID after it has a put table, so a host can read both but not assign
// them.
constexpr automation::ParamDesc kGet_cdTypeParams[] = {
    {"pVal",
     automation::VT_I4,
     automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL,
     {},
     "CDDiskType"}};
constexpr automation::ParamDesc kGet_cdIDParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kGet_GrabModePresetParams[] = {
    {"pVal",
     automation::VT_I4,
     automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL,
     {},
     "GrabModePreset"}};
constexpr automation::ParamDesc kPut_GrabModePresetParams[] = {
    {"newVal", automation::VT_I4, automation::PARAMFLAG_FIN, {}, "GrabModePreset"}};
constexpr automation::ParamDesc kGet_grabOnErrorActionParams[] = {
    {"pVal",
     automation::VT_I4,
     automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL,
     {},
     "GrabActionOnError"}};
constexpr automation::ParamDesc kPut_grabOnErrorActionParams[] = {
    {"newVal", automation::VT_I4, automation::PARAMFLAG_FIN, {}, "GrabActionOnError"}};
// A plain number with no enumeration and no declared range: whatever LONG the host passes to the
// put goes on to put_grabOnErrorRetries as it is.
constexpr automation::ParamDesc kGet_grabOnErrorRetriesParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kPut_grabOnErrorRetriesParams[] = {
    {"newVal", automation::VT_I4, automation::PARAMFLAG_FIN, {}, ""}};
constexpr automation::ParamDesc kGet_grabUseExternalASPIParams[] = {
    {"pVal", automation::VT_BOOL, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kPut_grabUseExternalASPIParams[] = {
    {"newVal", automation::VT_BOOL, automation::PARAMFLAG_FIN, {}, ""}};
constexpr automation::ParamDesc kGet_grabSafeModeParams[] = {
    {"pVal", automation::VT_BOOL, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kPut_grabSafeModeParams[] = {
    {"newVal", automation::VT_BOOL, automation::PARAMFLAG_FIN, {}, ""}};
// This property and the trackNum argument of OpenTrack share only their spelling in these tables:
// one is member 50, the other a parameter of member 2.
constexpr automation::ParamDesc kGet_trackNumParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kPut_trackNumParams[] = {
    {"newVal", automation::VT_I4, automation::PARAMFLAG_FIN, {}, ""}};
constexpr automation::ParamDesc kGet_trackCountParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kGet_trackDurationParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kGet_trackSamplesParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kGet_cddbTimeOutParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kPut_cddbTimeOutParams[] = {
    {"newVal", automation::VT_I4, automation::PARAMFLAG_FIN, {}, ""}};
// By the automation rules a returned BSTR is an allocated string that the receiver must free. The
// member's function lets the getter write the pointer straight into r->bstrVal and neither copies
// nor frees it, so ownership passes to whoever holds the result VARIANT.
constexpr automation::ParamDesc kGet_cddbServerAddressParams[] = {
    {"pVal", automation::VT_BSTR, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
// An incoming BSTR stays the caller's by the same rules. The function passes the pointer on and
// frees nothing, so an implementation that needs the text after the call has to keep a copy of its
// own.
constexpr automation::ParamDesc kPut_cddbServerAddressParams[] = {
    {"newVal", automation::VT_BSTR, automation::PARAMFLAG_FIN, {}, ""}};
constexpr automation::ParamDesc kGet_cddbAgentNameParams[] = {
    {"pVal", automation::VT_BSTR, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kPut_cddbAgentNameParams[] = {
    {"newVal", automation::VT_BSTR, automation::PARAMFLAG_FIN, {}, ""}};
constexpr automation::ParamDesc kGet_cddbServerHTTPPortParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kPut_cddbServerHTTPPortParams[] = {
    {"newVal", automation::VT_I4, automation::PARAMFLAG_FIN, {}, ""}};
constexpr automation::ParamDesc kGet_cddbUserEMailParams[] = {
    {"pVal", automation::VT_BSTR, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kPut_cddbUserEMailParams[] = {
    {"newVal", automation::VT_BSTR, automation::PARAMFLAG_FIN, {}, ""}};
constexpr automation::ParamDesc kGet_cddbCGIScriptParams[] = {
    {"pVal", automation::VT_BSTR, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kPut_cddbCGIScriptParams[] = {
    {"newVal", automation::VT_BSTR, automation::PARAMFLAG_FIN, {}, ""}};
// The four cddbInfo properties have no put tables, unlike the cddb settings above, which a host
// can both read and write.
constexpr automation::ParamDesc kGet_cddbInfoArtistParams[] = {
    {"pVal", automation::VT_BSTR, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kGet_cddbInfoAlbumParams[] = {
    {"pVal", automation::VT_BSTR, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kGet_cddbInfoGenreParams[] = {
    {"pVal", automation::VT_BSTR, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kGet_cddbInfoTitleParams[] = {
    {"pVal", automation::VT_BSTR, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
// The two sfmd times can be read one by one but have no put tables. The member that accepts a grab
// time and a cool-down time is SetSafeModeParams, which takes both in one call.
constexpr automation::ParamDesc kGet_sfmdGrabTimeParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kGet_sfmdCoolDownTimeParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
// Declared as a bare LONG with no enumeration, so a host sees just a number here, while
// LastErrorNum below does name the list its values come from.
constexpr automation::ParamDesc kGet_StatusParams[] = {
    {"pVal", automation::VT_I4, automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL, {}, ""}};
constexpr automation::ParamDesc kGet_LastErrorNumParams[] = {
    {"pVal",
     automation::VT_I4,
     automation::PARAMFLAG_FOUT | automation::PARAMFLAG_FRETVAL,
     {},
     "ErrorConstants"}};

// Fields: dispatch id, name, kind, parameters, function, help text. A writable property has two
// entries under one id, such as 21 for driveNum, told apart by the kind, so a lookup by id alone
// isn't enough. Hosts bind to these ids and names, some with the numbers compiled in, so new
// members need unused ids and existing ones must keep theirs. In the functions a[0] is the first
// declared argument, whereas DISPPARAMS stores arguments last first, so the order has to be turned
// round before the call.
const automation::MemberDesc kVantaro2Members[] = {
    {1,
     "RefreshCD",
     automation::MemberKind::Method,
     {},
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT { return Self(o)->RefreshCD(); },
     "method RefreshCD"},
    {2, "OpenTrack", automation::MemberKind::Method, kOpenTrackParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->OpenTrack(a[0].lVal); },
     "method OpenTrack"},
    {3, "ReadTrack", automation::MemberKind::Method, kReadTrackParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->ReadTrack(a[0].lVal, &r->parray); },
     "method ReadTrack"},
    {4, "SeekTrack", automation::MemberKind::Method, kSeekTrackParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT {
         // Both arguments are read without looking at vt, so a left-out Origin must already be
         // filled in and each value converted to VT_I4. SeekTrack(44100) thus has to arrive as
         // a[0].lVal = 44100 and a[1].lVal = BEGIN_POS. r must point to a VARIANT even when the
         // host ignores the result, because the address of its lVal is passed on.
         return Self(o)->SeekTrack(a[0].lVal, static_cast<FileSeekConstants>(a[1].lVal), &r->lVal);
     },
     "method SeekTrack"},
    {5,
     "CloseTrack",
     automation::MemberKind::Method,
     {},
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT { return Self(o)->CloseTrack(); },
     "method CloseTrack"},
    {6, "GrabTrackToWav", automation::MemberKind::Method, kGrabTrackToWavParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->GrabTrackToWav(a[0].bstrVal, &r->lVal); },
     "method GrabTrackToWav"},
    {7, "GrabTrackToRaw", automation::MemberKind::Method, kGrabTrackToRawParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->GrabTrackToRaw(a[0].bstrVal, &r->lVal); },
     "method GrabTrackToRaw"},
    {8,
     "CancelGrab",
     automation::MemberKind::Method,
     {},
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT { return Self(o)->CancelGrab(); },
     "method CancelGrab"},
    {9,
     "Eject",
     automation::MemberKind::Method,
     {},
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT { return Self(o)->Eject(); },
     "method Eject"},
    {10, "GetCDDBInfo", automation::MemberKind::Method, kGetCDDBInfoParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT {
         // The cast changes the type and doesn't test the number, so a value outside the
         // CDDBSource list goes through to GetCDDBInfo. The answer lands in boolVal, to match the
         // VT_BOOL in the parameter table. As in the other functions, r->vt isn't set here:
         // tagging the VARIANT with the declared type is the caller's part.
         return Self(o)->GetCDDBInfo(static_cast<CDDBSource>(a[0].lVal), &r->boolVal);
     },
     "method GetCDDBInfo"},
    {11, "SetSafeModeParams", automation::MemberKind::Method, kSetSafeModeParamsParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->SetSafeModeParams(a[0].lVal, a[1].lVal); },
     "method SetSafeModeParams"},
    {12,
     "DriverOpen",
     automation::MemberKind::Method,
     {},
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT { return Self(o)->DriverOpen(); },
     "method DriverOpen"},
    {13,
     "DriverClose",
     automation::MemberKind::Method,
     {},
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT { return Self(o)->DriverClose(); },
     "method DriverClose"},
    {21, "driveNum", automation::MemberKind::PropertyGet, kGet_driveNumParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_driveNum(&r->lVal); },
     "property driveNum"},
    {21, "driveNum", automation::MemberKind::PropertyPut, kPut_driveNumParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->put_driveNum(a[0].lVal); },
     "property driveNum"},
    {22, "driveCount", automation::MemberKind::PropertyGet, kGet_driveCountParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_driveCount(&r->lVal); },
     "property driveCount"},
    {23, "driveName", automation::MemberKind::PropertyGet, kGet_driveNameParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_driveName(&r->bstrVal); },
     "property driveName"},
    {24, "driveLetter", automation::MemberKind::PropertyGet, kGet_driveLetterParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_driveLetter(&r->bstrVal); },
     "property driveLetter"},
    {25, "driveReadType", automation::MemberKind::PropertyGet, kGet_driveReadTypeParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT {
         // The getter wants a pointer to ReadTypeConstants and r->lVal is a LONG, so the value
         // passes through a local. The braces start it at 0: if the getter fails without writing,
         // the host's field receives 0 and not an indeterminate value.
         ReadTypeConstants v{};
         const automation::HRESULT hr = Self(o)->get_driveReadType(&v);
         // Stored whether or not the getter succeeded; the HRESULT returned next tells the caller
         // if the number means anything. An unscoped enumeration converts to LONG by itself, while
         // the way back, in the put below, needs a cast.
         r->lVal = v;
         return hr;
     },
     "property driveReadType"},
    {25, "driveReadType", automation::MemberKind::PropertyPut, kPut_driveReadTypeParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT {
         // The list in kReadTypeItems only describes the values and isn't consulted here. A host
         // can pass a number that isn't in it, and this function leaves it to put_driveReadType to
         // accept or refuse it.
         return Self(o)->put_driveReadType(static_cast<ReadTypeConstants>(a[0].lVal));
     },
     "property driveReadType"},
    {26, "driveSpeed", automation::MemberKind::PropertyGet, kGet_driveSpeedParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_driveSpeed(&r->lVal); },
     "property driveSpeed"},
    {26, "driveSpeed", automation::MemberKind::PropertyPut, kPut_driveSpeedParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->put_driveSpeed(a[0].lVal); },
     "property driveSpeed"},
    {27, "driveSpinUpTime", automation::MemberKind::PropertyGet, kGet_driveSpinUpTimeParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_driveSpinUpTime(&r->lVal); },
     "property driveSpinUpTime"},
    {27, "driveSpinUpTime", automation::MemberKind::PropertyPut, kPut_driveSpinUpTimeParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->put_driveSpinUpTime(a[0].lVal); },
     "property driveSpinUpTime"},
    {28, "driveLockCDTrayDuringGrab", automation::MemberKind::PropertyGet,
     kGet_driveLockCDTrayDuringGrabParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_driveLockCDTrayDuringGrab(&r->boolVal); },
     "property driveLockCDTrayDuringGrab"},
    {28, "driveLockCDTrayDuringGrab", automation::MemberKind::PropertyPut,
     kPut_driveLockCDTrayDuringGrabParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->put_driveLockCDTrayDuringGrab(a[0].boolVal); },
     "property driveLockCDTrayDuringGrab"},
    {30, "cdType", automation::MemberKind::PropertyGet, kGet_cdTypeParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT {
         // The same detour through a zeroed local as for driveReadType, since the address of a
         // LONG can't be passed where a CDDiskType pointer is expected.
         CDDiskType v{};
         const automation::HRESULT hr = Self(o)->get_cdType(&v);
         r->lVal = v;
         return hr;
     },
     "property cdType"},
    {31, "cdID", automation::MemberKind::PropertyGet, kGet_cdIDParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_cdID(&r->lVal); },
     "property cdID"},
    {40, "GrabModePreset", automation::MemberKind::PropertyGet, kGet_GrabModePresetParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT {
         // GrabModePreset is the name of both the property and its enumeration. These functions
         // stand outside the interface class, so here the bare name means the enumeration, and the
         // property is reached through its get_ and put_ methods.
         GrabModePreset v{};
         const automation::HRESULT hr = Self(o)->get_GrabModePreset(&v);
         r->lVal = v;
         return hr;
     },
     "property grabModePreset"},
    {40, "GrabModePreset", automation::MemberKind::PropertyPut, kPut_GrabModePresetParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT {
         // Late-bound hosts reach the preset through this line, with the same numbers the
         // enumeration has. The conversion is unchecked, so the range is a matter for
         // put_GrabModePreset.
         return Self(o)->put_GrabModePreset(static_cast<GrabModePreset>(a[0].lVal));
     },
     "property grabModePreset"},
    {41, "grabOnErrorAction", automation::MemberKind::PropertyGet, kGet_grabOnErrorActionParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT {
         // Holds the action while it changes from enumeration to LONG. A new property with an
         // enumerated type needs this same form of getter, whereas a plain LONG can be written
         // through &r->lVal directly.
         GrabActionOnError v{};
         const automation::HRESULT hr = Self(o)->get_grabOnErrorAction(&v);
         r->lVal = v;
         return hr;
     },
     "property grabOnErrorAction"},
    {41, "grabOnErrorAction", automation::MemberKind::PropertyPut, kPut_grabOnErrorActionParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT {
         return Self(o)->put_grabOnErrorAction(static_cast<GrabActionOnError>(a[0].lVal));
     },
     "property grabOnErrorAction"},
    {42, "grabOnErrorRetries", automation::MemberKind::PropertyGet, kGet_grabOnErrorRetriesParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_grabOnErrorRetries(&r->lVal); },
     "property grabOnErrorRetries"},
    {42, "grabOnErrorRetries", automation::MemberKind::PropertyPut, kPut_grabOnErrorRetriesParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->put_grabOnErrorRetries(a[0].lVal); },
     "property grabOnErrorRetries"},
    {43, "grabUseExternalASPI", automation::MemberKind::PropertyGet, kGet_grabUseExternalASPIParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_grabUseExternalASPI(&r->boolVal); },
     "property grabUseExternalASPI"},
    {43, "grabUseExternalASPI", automation::MemberKind::PropertyPut, kPut_grabUseExternalASPIParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->put_grabUseExternalASPI(a[0].boolVal); },
     "property grabUseExternalASPI"},
    {44, "grabSafeMode", automation::MemberKind::PropertyGet, kGet_grabSafeModeParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_grabSafeMode(&r->boolVal); },
     "property grabSafeMode"},
    {44, "grabSafeMode", automation::MemberKind::PropertyPut, kPut_grabSafeModeParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->put_grabSafeMode(a[0].boolVal); },
     "property grabSafeMode"},
    {50, "trackNum", automation::MemberKind::PropertyGet, kGet_trackNumParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_trackNum(&r->lVal); },
     "property trackNum"},
    {50, "trackNum", automation::MemberKind::PropertyPut, kPut_trackNumParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->put_trackNum(a[0].lVal); },
     "property trackNum"},
    {51, "trackCount", automation::MemberKind::PropertyGet, kGet_trackCountParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_trackCount(&r->lVal); },
     "property trackCount"},
    {52, "trackDuration", automation::MemberKind::PropertyGet, kGet_trackDurationParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_trackDuration(&r->lVal); },
     "property trackDuration"},
    {53, "trackSamples", automation::MemberKind::PropertyGet, kGet_trackSamplesParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_trackSamples(&r->lVal); },
     "property trackSamples"},
    {60, "cddbTimeOut", automation::MemberKind::PropertyGet, kGet_cddbTimeOutParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_cddbTimeOut(&r->lVal); },
     "property cddbTimeOut"},
    {60, "cddbTimeOut", automation::MemberKind::PropertyPut, kPut_cddbTimeOutParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->put_cddbTimeOut(a[0].lVal); },
     "property cddbTimeOut"},
    {61, "cddbServerAddress", automation::MemberKind::PropertyGet, kGet_cddbServerAddressParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_cddbServerAddress(&r->bstrVal); },
     "property cddbServerAddress"},
    {61, "cddbServerAddress", automation::MemberKind::PropertyPut, kPut_cddbServerAddressParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->put_cddbServerAddress(a[0].bstrVal); },
     "property cddbServerAddress"},
    {62, "cddbAgentName", automation::MemberKind::PropertyGet, kGet_cddbAgentNameParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_cddbAgentName(&r->bstrVal); },
     "property cddbAgentName"},
    {62, "cddbAgentName", automation::MemberKind::PropertyPut, kPut_cddbAgentNameParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->put_cddbAgentName(a[0].bstrVal); },
     "property cddbAgentName"},
    {63, "cddbServerHTTPPort", automation::MemberKind::PropertyGet, kGet_cddbServerHTTPPortParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_cddbServerHTTPPort(&r->lVal); },
     "property cddbServerHTTPPort"},
    {63, "cddbServerHTTPPort", automation::MemberKind::PropertyPut, kPut_cddbServerHTTPPortParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->put_cddbServerHTTPPort(a[0].lVal); },
     "property cddbServerHTTPPort"},
    {64, "cddbUserEMail", automation::MemberKind::PropertyGet, kGet_cddbUserEMailParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_cddbUserEMail(&r->bstrVal); },
     "property cddbUserEMail"},
    {64, "cddbUserEMail", automation::MemberKind::PropertyPut, kPut_cddbUserEMailParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->put_cddbUserEMail(a[0].bstrVal); },
     "property cddbUserEMail"},
    {65, "cddbCGIScript", automation::MemberKind::PropertyGet, kGet_cddbCGIScriptParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_cddbCGIScript(&r->bstrVal); },
     "property cddbCGIScript"},
    {65, "cddbCGIScript", automation::MemberKind::PropertyPut, kPut_cddbCGIScriptParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->put_cddbCGIScript(a[0].bstrVal); },
     "property cddbCGIScript"},
    {70, "cddbInfoArtist", automation::MemberKind::PropertyGet, kGet_cddbInfoArtistParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_cddbInfoArtist(&r->bstrVal); },
     "property cddbInfoArtist"},
    {71, "cddbInfoAlbum", automation::MemberKind::PropertyGet, kGet_cddbInfoAlbumParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_cddbInfoAlbum(&r->bstrVal); },
     "property cddbInfoAlbum"},
    {72, "cddbInfoGenre", automation::MemberKind::PropertyGet, kGet_cddbInfoGenreParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_cddbInfoGenre(&r->bstrVal); },
     "property cddbInfoGenre"},
    {73, "cddbInfoTitle", automation::MemberKind::PropertyGet, kGet_cddbInfoTitleParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_cddbInfoTitle(&r->bstrVal); },
     "property cddbInfoTitle"},
    {80, "sfmdGrabTime", automation::MemberKind::PropertyGet, kGet_sfmdGrabTimeParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_sfmdGrabTime(&r->lVal); },
     "property sfmdGrabTime"},
    {81, "sfmdCoolDownTime", automation::MemberKind::PropertyGet, kGet_sfmdCoolDownTimeParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_sfmdCoolDownTime(&r->lVal); },
     "property sfmdCoolDownTime"},
    {90, "Status", automation::MemberKind::PropertyGet, kGet_StatusParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a, [[maybe_unused]] automation::VARIANT* r)
         -> automation::HRESULT { return Self(o)->get_Status(&r->lVal); },
     "property Status"},
    {91, "LastErrorNum", automation::MemberKind::PropertyGet, kGet_LastErrorNumParams,
     [](void* o, [[maybe_unused]] automation::VARIANT* a,
        [[maybe_unused]] automation::VARIANT* r) -> automation::HRESULT {
         // Two codes are in play here: hr says whether reading the property worked, and v is the
         // ErrorConstants value the host asked for. They must stay apart, since a successful read
         // can deliver an error number.
         ErrorConstants v{};
         const automation::HRESULT hr = Self(o)->get_LastErrorNum(&v);
         r->lVal = v;
         return hr;
     },
     "property LastErrorNum"}};

// Dual means that a host can call through the virtual table or through IDispatch. A virtual-table
// call goes straight to the object and bypasses the functions above, so the parameter tables have
// to describe the very signatures IVantaro2 declares, or the two kinds of caller would see
// different interfaces.
const automation::InterfaceDesc kVantaro2Interface{
    "IVantaro2", IID_IVantaro2, automation::InterfaceKind::Dual, "IVantaro2 Interface", kVantaro2Members};

// With events the call runs the other way: the component supplies the arguments and the host's
// sink receives them. They are still marked FIN, because the direction is given from the side of
// the one being called.
constexpr automation::ParamDesc kGrabBlockParams[] = {
    {"Percent", automation::VT_I4, automation::PARAMFLAG_FIN, {}, ""}};
// The sink gets a VARIANT_BOOL, so a handler should compare Result with zero and not with 1, true
// being -1.
constexpr automation::ParamDesc kEndReadTrackParams[] = {
    {"Result", automation::VT_BOOL, automation::PARAMFLAG_FIN, {}, ""}};
// One spelling serves three things: the event, its parameter and, in the last field, the
// enumeration of its values. Renaming the enumeration means changing that last field together with
// the entry in kEnums.
constexpr automation::ParamDesc kCDDBQueryStatusParams[] = {
    {"CDDBQueryStatus", automation::VT_I4, automation::PARAMFLAG_FIN, {}, "CDDBQueryStatus"}};

// The function is null because the component calls these members and the host implements them, so
// code that walks member tables must not call through this field without checking it. The ids come
// from named constants, which keeps the table in step with other code that uses the same
// constants. No event declares a return value, so a sink has no result parameter to answer with.
const automation::MemberDesc kEventMembers[] = {
    {DISPID_GrabBlock, "GrabBlock", automation::MemberKind::Method, kGrabBlockParams, nullptr,
     "method GrabBlock"},
    {DISPID_EndReadTrack, "EndReadTrack", automation::MemberKind::Method, kEndReadTrackParams, nullptr,
     "method EndReadTrack"},
    {DISPID_CDDBQueryStatus, "CDDBQueryStatus", automation::MemberKind::Method, kCDDBQueryStatusParams,
     nullptr, "method CDDBQueryStatus"},
    {DISPID_GrabRetry, "GrabRetry", automation::MemberKind::Method, {}, nullptr, "method GrabRetry"},
    {DISPID_MediaChange, "MediaChange", automation::MemberKind::Method, {}, nullptr, "method MediaChange"},
};

// DispatchOnly means that a sink needs nothing beyond IDispatch, whose Invoke receives the id of
// the event; the RetryCounter in bench/jitter_rip_bench.cpp works that way. The connection point
// in that benchmark is made with the same DIID, the GUID by which a host finds this set of events.
const automation::InterfaceDesc kEventsInterface{"_IVantaro2Events", DIID__IVantaro2Events,
                                                 automation::InterfaceKind::DispatchOnly,
                                                 "_IVantaro2Events Interface", kEventMembers};

// In the enumeration tables the number comes from the enumerator and only the text is typed by
// hand. A renumbering therefore carries over by itself, while a renamed or added enumerator needs
// an edit here. The order of the entries has no effect on the values.
constexpr automation::EnumItemDesc kFileSeekItems[] = {
    {"CURRENT_POS", CURRENT_POS}, {"BEGIN_POS", BEGIN_POS}, {"END_POS", END_POS}};
constexpr automation::EnumItemDesc kCddbSourceItems[] = {
    {"ALL", ALL}, {"ONLINEDATABASE", ONLINEDATABASE}, {"CDPLAYERINI", CDPLAYERINI}};
// Values of driveReadType. An enumerator left out of this list could still be passed in a call,
// since the member functions don't look here, but a tool reading the type library wouldn't show
// its name.
constexpr automation::EnumItemDesc kReadTypeItems[] = {
    {"CDRT_ANY", CDRT_ANY},         {"CDRT_ATAPI1", CDRT_ATAPI1},       {"CDRT_ATAPI2", CDRT_ATAPI2},
    {"CDRT_READ6", CDRT_READ6},     {"CDRT_READ10", CDRT_READ10},       {"CDRT_READ_D8", CDRT_READ_D8},
    {"CDRT_READ_D4", CDRT_READ_D4}, {"CDRT_READ_D4_1", CDRT_READ_D4_1}, {"CDRT_READ10_2", CDRT_READ10_2}};
constexpr automation::EnumItemDesc kDiskTypeItems[] = {
    {"UNRECOGNIZED", UNRECOGNIZED}, {"REDBOOK", REDBOOK},     {"YELLOWBOOK", YELLOWBOOK},
    {"ORANGEBOOK", ORANGEBOOK},     {"GREENBOOK", GREENBOOK}, {"BLUEBOOK", BLUEBOOK}};
// bench/rip_bench.cpp passes 1, 3 and 4 as bare numbers for BURST, SECURE and PARANOID, so
// renumbering these enumerators would make it measure other presets than the ones it prints.
constexpr automation::EnumItemDesc kPresetItems[] = {
    {"PLAY", PLAY}, {"BURST", BURST}, {"SYNCH", SYNCH}, {"SECURE", SECURE}, {"PARANOID", PARANOID}};
// Shared by the get and the put of grabOnErrorAction, both of which name it as GrabActionOnError.
constexpr automation::EnumItemDesc kActionItems[] = {
    {"STOPGRAB", STOPGRAB}, {"SILENCE", SILENCE}, {"CUT", CUT}, {"CORRECT", CORRECT}};
// Names for the numbers LastErrorNum delivers. They are a numbering of the component's own, apart
// from the HRESULTs that the calls return, so the two must not be compared with each other.
constexpr automation::EnumItemDesc kErrorItems[] = {{"NOERRORS", NOERRORS},
                                                    {"BUSY", BUSY},
                                                    {"MEMORY", MEMORY},
                                                    {"FORMATFILE", FORMATFILE},
                                                    {"FORMATNOTSUPPORT", FORMATNOTSUPPORT},
                                                    {"OUTDRIVER", OUTDRIVER},
                                                    {"INPDRIVER", INPDRIVER},
                                                    {"MIXERDRIVER", MIXERDRIVER},
                                                    {"ACMDRIVER", ACMDRIVER},
                                                    {"FILEACCESS", FILEACCESS},
                                                    {"INVALIDOPERATION", INVALIDOPERATION},
                                                    {"INVALIDPARAM", INVALIDPARAM},
                                                    {"ASPIDRIVER", ASPIDRIVER},
                                                    {"CONTROLNOTINSTALLED", CONTROLNOTINSTALLED},
                                                    {"INDEXOUTOFRANGE", INDEXOUTOFRANGE},
                                                    {"STREAM", STREAM},
                                                    {"UNEXPECTED", UNEXPECTED}};
// Used by the CDDBQueryStatus event alone; no IVantaro2 member takes or returns it. It is in the
// library so that a host's handler can test its argument by name.
constexpr automation::EnumItemDesc kQueryStatusItems[] = {{"QUERY", QUERY}, {"PROCESSANSWER", PROCESSANSWER}};

// These names must match, letter for letter, the last field of the parameters that use them:
// "ErrorConstants" here and in kGet_LastErrorNumParams, for example. Only the text joins the two,
// so a misspelling on either side compiles and leaves the parameter naming an enumeration that the
// library doesn't have.
constexpr automation::EnumDesc kEnums[] = {
    {"FileSeekConstants", kFileSeekItems}, {"CDDBSource", kCddbSourceItems},
    {"ReadTypeConstants", kReadTypeItems}, {"CDDiskType", kDiskTypeItems},
    {"GrabModePreset", kPresetItems},      {"GrabActionOnError", kActionItems},
    {"ErrorConstants", kErrorItems},       {"CDDBQueryStatus", kQueryStatusItems}};

// Holds addresses, so the library lists the same two objects that the class below and the
// accessors refer to, and a change to either description shows in all of them. A further interface
// has to be added here as well to become part of the library.
const automation::InterfaceDesc* const kInterfaces[] = {&kVantaro2Interface, &kEventsInterface};

// The first interface is the one a host calls, the second the one the object calls back through a
// connection point. The CLSID is the one component/module.cpp compares in DllGetClassObject and
// writes into the registration script, so the class described here is the class that can be
// created.
const automation::CoclassDesc kCoclasses[] = {
    {"Vantaro2", CLSID_Vantaro2, "Vantaro2 Class", &kVantaro2Interface, &kEventsInterface}};

// Ties the tables together under the library's GUID and version. Type libraries are registered by
// that pair, so a new version number makes a separate registration beside one made under the old
// number. The help text spells out 2.0 by hand and has to be edited along with the two version
// constants.
const automation::LibraryDesc kLibrary{"KESTVANTARO2Lib",
                                       LIBID_KESTVANTARO2Lib,
                                       kTypeLibMajor,
                                       kTypeLibMinor,
                                       "KestVantaro 2.0 Type Library",
                                       0,
                                       kInterfaces,
                                       kCoclasses,
                                       kEnums};

} // namespace

// Like the two accessors below, returns a reference to an object with static storage: it stays
// valid while the module is loaded, and the caller neither copies nor frees it. The tables
// themselves are local to this file, so these accessors are the way in for other code.
const automation::InterfaceDesc& Vantaro2InterfaceDesc() {
    return kVantaro2Interface;
}
// The events are described separately from IVantaro2, as their members have no function to call:
// this description tells names, ids and parameter types but can't be used to dispatch a call.
const automation::InterfaceDesc& Vantaro2EventsDesc() {
    return kEventsInterface;
}
// component/module.cpp passes this to both RegisterTypeLib and UnRegisterTypeLib, so registering
// and unregistering work from the same GUID and version. A change to those values also changes
// what a later unregistration looks for.
const automation::LibraryDesc& Vantaro2Library() {
    return kLibrary;
}

} // namespace kv::component
