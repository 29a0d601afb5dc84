// Connection points: how an object calls its host's event sinks.
//
// ConnectionPoint keeps its sinks in an array of slots. A slot is emptied by
// Unadvise, and the array is compacted only when no firing runs, so slot
// positions stay put for the length of a firing. Fire walks the slots by
// index and re-reads each slot when its turn comes: a sink disconnected by an
// earlier sink's handler (even its own slot) is simply skipped, a sink that
// connects during the firing lands past the count taken at the start and is
// not called by it, and handlers may fire again (nested firings are counted).
#pragma once
#include <span>
#include <vector>

#include "automation/dispatch.h"

namespace kv::automation {

inline constexpr IID IID_IConnectionPointContainer = MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IEnumConnectionPoints = MakeGuid("{B196B285-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IConnectionPoint = MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IEnumConnections = MakeGuid("{B196B287-BAB4-101A-B69C-00AA00341D07}");

struct CONNECTDATA {
    IUnknown* pUnk = nullptr;
    DWORD dwCookie = 0;
};

class IConnectionPointContainer;

class IEnumConnections : public IUnknown {
public:
    // Each CONNECTDATA handed out holds a reference the caller releases.
    virtual HRESULT Next(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** out) = 0;

protected:
    ~IEnumConnections() = default;
};

class IConnectionPoint : public IUnknown {
public:
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** out) = 0;

protected:
    ~IConnectionPoint() = default;
};

class IEnumConnectionPoints : public IUnknown {
public:
    virtual HRESULT Next(ULONG count, IConnectionPoint** items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** out) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};

class IConnectionPointContainer : public IUnknown {
public:
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) = 0; // CONNECT_E_NOCONNECTION

protected:
    ~IConnectionPointContainer() = default;
};

// A connection point embedded in its object: its references are the
// container's (AddRef/Release forward to it). Advise asks the sink for the
// event IID (CONNECT_E_CANNOTCONNECT when it doesn't answer) and holds that
// reference until Unadvise, DisconnectAll or destruction. Cookies start at 1
// and are never reused. Not thread-safe: it lives in its object's apartment.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IConnectionPointContainer& container, REFIID eventIid);
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override; // CONNECT_E_NOCONNECTION for an unknown cookie
    HRESULT EnumConnections(IEnumConnections** out) override;

    // Calls IDispatch::Invoke(member, IID_NULL, LOCALE_USER_DEFAULT,
    // DISPATCH_METHOD, args, an empty result that is cleared afterwards, no
    // exception or argument-error output) on each sink connected when the
    // firing starts, in slot order, holding a reference to the sink for the
    // call. args are in natural order (first argument first) and are not
    // changed. Returns the HRESULT of the last Invoke made, S_OK when none.
    HRESULT Fire(DISPID member, std::span<const VARIANT> args = {});

    // Releases every sink (the object calls it when it goes).
    void DisconnectAll();
    // Sinks currently connected.
    std::size_t ConnectionCount() const;
    REFIID EventIid() const { return iid_; }

private:
    struct Slot {
        DWORD cookie = 0;
        IDispatch* sink = nullptr; // nullptr: emptied
    };
    void CompactIfIdle();

    IConnectionPointContainer& container_;
    IID iid_;
    std::vector<Slot> slots_;
    DWORD nextCookie_ = 1;
    int firing_ = 0;
};

// An enumerator over a fixed set of connection points (each AddRef'd while
// the enumerator lives), for IConnectionPointContainer::EnumConnectionPoints.
HRESULT CreateConnectionPointEnumerator(std::span<IConnectionPoint* const> points,
                                        IEnumConnectionPoints** out);

} // namespace kv::automation
