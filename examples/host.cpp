// A host of KestVantaro2: creates the object by ProgID, lists the drives,
// reads the TOC and rips one track to a WAVE file, printing the progress the
// component reports through its GrabBlock event.
//   host DRIVE TRACK NAME    writes NAME.wav (KV_DRIVES=demo attaches a virtual drive)
#include <kestvantaro/host.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kv::automation;
using namespace kv::component;

// The _IVantaro2Events sink: a dispinterface, so every event comes through Invoke.
class Progress final : public RefCounted<Progress, IDispatch> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryInterfaceOf<IDispatch>(this, iid, object, IID_IDispatch, DIID__IVantaro2Events);
    }
    HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id == DISPID_GrabBlock && p && p->cArgs == 1)
            std::printf("\rgrabbing %3d%%%s", p->rgvarg[0].lVal, p->rgvarg[0].lVal == 100 ? "\n" : "");
        return S_OK;
    }
};

static std::string Text(BSTR b) {
    return {BstrView(b).begin(), BstrView(b).end()};
} // ASCII names

int main(int argc, char** argv) {
    if (argc != 4)
        return std::fprintf(stderr, "usage: host DRIVE TRACK NAME\n"), 2;
    kv::sim::InstallVirtualDriveFactory();
    ComPtr<IVantaro2> v;
    if (Failed(CoCreateInstanceByProgID(u"KestVantaro2.Vantaro2", CLSCTX_INPROC_SERVER, IID_IVantaro2,
                                        v.PutVoid())))
        return std::fprintf(stderr, "KestVantaro2.Vantaro2 is not registered (kvregsvr KestVantaro2.so)\n"),
               1;
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    auto* sink = new Progress; // one reference, ours
    v->QueryInterface(IID_IConnectionPointContainer, container.PutVoid());
    container->FindConnectionPoint(DIID__IVantaro2Events, point.Put());
    point->Advise(sink, &cookie);

    LONG drives = 0, tracks = 0, samples = 0, written = 0;
    v->DriverOpen();
    v->get_driveCount(&drives);
    for (LONG d = 1; d <= drives; ++d) {
        BSTR name = nullptr;
        v->put_driveNum(d);
        v->get_driveName(&name);
        std::printf("drive %d: %s\n", d, Text(name).c_str());
        SysFreeString(name);
    }
    v->put_driveNum(std::atoi(argv[1]));
    v->RefreshCD();
    v->get_trackCount(&tracks);
    for (LONG t = 1; t <= tracks; ++t) {
        v->put_trackNum(t);
        v->get_trackSamples(&samples);
        std::printf("track %2d  %ld samples\n", t, static_cast<long>(samples));
    }
    v->put_trackNum(std::atoi(argv[2]));
    const std::u16string file(argv[3], argv[3] + std::char_traits<char>::length(argv[3]));
    BSTR name = AllocBstr(file);
    const HRESULT hr = v->GrabTrackToWav(name, &written);
    SysFreeString(name);
    point->Unadvise(cookie);
    sink->Release();
    v->DriverClose();
    std::printf("%s.wav: %s\n", argv[3], Succeeded(hr) ? "ripped" : "failed");
    return Succeeded(hr) ? 0 : 1;
}
