// A host of KestVantaro2 that streams a track into memory with progress,
// rips part of a track and cancels the grab from its own GrabBlock handler,
// and shows how a failure reads.
//   stream DRIVE TRACK NAME STOP_AT   (KV_DRIVES=demo attaches a virtual drive)
// Reads the track with ReadTrack into memory, then grabs it into NAME.wav
// and cancels once STOP_AT percent are done, then asks for a track the disc
// lacks and prints the error info's description.
#include <kestvantaro/host.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kv::automation;
using namespace kv::component;

static std::string Narrow(BSTR text) {
    return {BstrView(text).begin(), BstrView(text).end()}; // the component's texts here are ASCII
}

// The failure's description from the thread's error info, with the HRESULT.
static std::string Describe(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    ComPtr<IErrorInfo> info;
    BSTR description = nullptr;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info || Failed(info->GetDescription(&description)))
        return code;
    std::string text = Narrow(description) + " (" + code + ")";
    SysFreeString(description);
    return text;
}

// The _IVantaro2Events sink: cancels the grab from GrabBlock, on the thread
// that runs it, once stopAt percent are done.
class CancelAt final : public RefCounted<CancelAt, IDispatch> {
public:
    CancelAt(IVantaro2* vantaro, LONG stopAt) : vantaro_(vantaro), stopAt_(stopAt) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryInterfaceOf<IDispatch>(this, iid, object, IID_IDispatch, DIID__IVantaro2Events);
    }
    HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id == DISPID_GrabRetry)
            std::printf(" retry");
        if (id != DISPID_GrabBlock || p == nullptr || p->cArgs != 1)
            return S_OK;
        const LONG percent = p->rgvarg[0].lVal;
        std::printf("\rgrabbing %3d%%", static_cast<int>(percent));
        if (percent >= stopAt_ && !cancelled_) {
            cancelled_ = true;
            vantaro_->CancelGrab();
        }
        return S_OK;
    }
    bool cancelled() const { return cancelled_; }

private:
    IVantaro2* vantaro_;
    LONG stopAt_;
    bool cancelled_ = false;
};

// Reads the whole track in blocks of one second into memory.
static bool Stream(IVantaro2* v, LONG track, std::vector<short>& pcm) {
    LONG samples = 0;
    v->put_trackNum(track);
    v->get_trackSamples(&samples);
    if (HRESULT hr = v->OpenTrack(track); Failed(hr))
        return std::fprintf(stderr, "OpenTrack: %s\n", Describe(hr).c_str()), false;
    for (LONG done = 0; done < samples;) {
        SAFEARRAY* block = nullptr;
        const HRESULT hr = v->ReadTrack(std::min<LONG>(588 * 75, samples - done), &block);
        LONG upper = -1;
        void* data = nullptr;
        if (Failed(hr) || block == nullptr || Failed(SafeArrayGetUBound(block, 1, &upper)) || upper < 0) {
            SafeArrayDestroy(block);
            break;
        }
        SafeArrayAccessData(block, &data);
        const auto* values = static_cast<const short*>(data);
        pcm.insert(pcm.end(), values, values + upper + 1); // left and right interleaved
        SafeArrayUnaccessData(block);
        SafeArrayDestroy(block);
        done += (upper + 1) / 2;
        std::printf("\rreading %3ld%%", static_cast<long>(100LL * done / samples));
    }
    v->CloseTrack();
    std::printf("\ntrack %ld: %zu samples in memory\n", static_cast<long>(track), pcm.size() / 2);
    return true;
}

int main(int argc, char** argv) {
    if (argc != 5)
        return std::fprintf(stderr, "usage: stream DRIVE TRACK NAME STOP_AT\n"), 2;
    kv::sim::InstallVirtualDriveFactory();
    ComPtr<IVantaro2> v;
    if (HRESULT hr = CoCreateInstanceByProgID(u"KestVantaro2.Vantaro2", CLSCTX_INPROC_SERVER, IID_IVantaro2,
                                              v.PutVoid());
        Failed(hr))
        return std::fprintf(stderr, "KestVantaro2.Vantaro2: %s\n", Describe(hr).c_str()), 1;
    const LONG track = std::atoi(argv[2]);
    v->DriverOpen();
    v->put_driveNum(std::atoi(argv[1]));
    if (HRESULT hr = v->RefreshCD(); Failed(hr))
        return std::fprintf(stderr, "RefreshCD: %s\n", Describe(hr).c_str()), 1;

    std::vector<short> pcm;
    if (!Stream(v.Get(), track, pcm))
        return 1;

    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    auto sink = ComPtr<CancelAt>::Attach(new CancelAt(v.Get(), std::atoi(argv[4])));
    v->QueryInterface(IID_IConnectionPointContainer, container.PutVoid());
    container->FindConnectionPoint(DIID__IVantaro2Events, point.Put());
    point->Advise(sink.Get(), &cookie);
    const std::u16string file(argv[3], argv[3] + std::char_traits<char>::length(argv[3]));
    BSTR name = AllocBstr(file);
    LONG ignored = 0;
    const HRESULT hr = v->GrabTrackToWav(name, &ignored);
    SysFreeString(name);
    point->Unadvise(cookie);
    std::printf("\n%s.wav: %s\n", argv[3],
                Failed(hr)          ? Describe(hr).c_str()
                : sink->cancelled() ? "cancelled, the part read is kept"
                                    : "ripped");

    const HRESULT missing = v->OpenTrack(99);
    std::printf("OpenTrack(99): %s\n", Describe(missing).c_str());
    v->DriverClose();
    return Failed(hr) ? 1 : 0;
}
