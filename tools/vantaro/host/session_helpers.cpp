#include "tools/vantaro/host/session_helpers.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <thread>

#include "automation/bstr.h"
#include "platform/deadline.h"
#include "tools/vantaro/host/commands.h"
#include "tools/vantaro/host/device_errors.h"
#include "tools/vantaro/host/toc_reader.h"
#include "tools/vantaro/ripping/file_names.h"

namespace kv::tools {
using namespace kv::automation;
using component::IVantaro2;

namespace {

std::atomic<bool> cancelRequested{false};
volatile std::sig_atomic_t cancelSignal = 0;

std::string TakeBstr(BSTR text) {
    std::string utf8 = WideToUtf8(text);
    SysFreeString(text);
    return utf8;
}

} // namespace

void RequestCancel(int signal) {
    if (cancelSignal == 0) {
        cancelSignal = signal;
    }
    cancelRequested.store(true);
    platform::CancelBlockingWaits(); // a CDDB exchange in progress ends at once
}

bool CancelRequested() {
    return cancelRequested.load();
}

int CancelledStatus() {
    const int signal = cancelSignal;
    return signal == 0 || signal == SIGINT || signal == SIGTERM ? kExitCancelled : 128 + signal;
}

std::string UtcNowText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32];
    if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &utc) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc) == 0) {
        return {};
    }
    return text;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string GetText(IVantaro2& v, HRESULT (IVantaro2::*get)(BSTR*)) {
    BSTR text = nullptr;
    if (Failed((v.*get)(&text))) {
        return {};
    }
    return TakeBstr(text);
}

bool Check(HRESULT hr, const char* what) {
    if (Failed(hr)) {
        std::fprintf(stderr, "vantaro: %s failed: %s\n", what, DescribeFailure(hr).c_str());
        return false;
    }
    return true;
}

namespace {

// How long a drive that says it is becoming ready is waited for.
constexpr auto kBecomingReadyWait = std::chrono::seconds(30);

// Selects the drive and reads the disc. Returns 0, or the exit status when
// there is nothing to work on: no drive or disc, a drive not ready, a table
// of contents that cannot be read, or (when audio is needed) no audio track.
int OpenDisc(HostSession& session, bool needAudio) {
    IVantaro2& v = session.vantaro();
    LONG count = 0;
    v.get_driveCount(&count);
    if (count == 0) {
        std::fprintf(stderr, "vantaro: no CD drive found\n");
        return kExitNoDisc;
    }
    if (session.driveNumber() < 1 || session.driveNumber() > count) {
        std::fprintf(stderr, "vantaro: there is no drive %d (drives: %d)\n", session.driveNumber(), count);
        return kExitUsage;
    }
    if (!Check(v.put_driveNum(session.driveNumber()), "selecting the drive")) {
        return kExitNoDisc;
    }
    const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
    const char driveLetter = letter.empty() ? 0 : letter[0];
    // A device the system will not open (permissions, busy, gone) says why
    // before the component reads it as an empty drive.
    if (const std::string problem = OpenProblemOfDrive(driveLetter); !problem.empty()) {
        for (std::size_t at = 0; at < problem.size();) {
            const std::size_t end = std::min(problem.find('\n', at), problem.size());
            std::fprintf(stderr, "vantaro: %s\n", problem.substr(at, end - at).c_str());
            at = end + 1;
        }
        return kExitNoDisc;
    }
    // The component reads an unreadable disc as an empty one; the drive
    // itself says which it is.
    const auto deadline = Clock::now() + kBecomingReadyWait;
    bool told = false;
    LONG tracks = 0;
    DriveReadiness readiness = DriveReadiness::Unknown;
    for (;;) {
        const HRESULT hr = v.RefreshCD();
        tracks = 0;
        v.get_trackCount(&tracks);
        const DriveReadiness before = readiness;
        readiness = ProbeDrive(driveLetter);
        // A drive that became ready while the disc was read is read again.
        const bool readyJustNow =
            readiness == DriveReadiness::Ready && before == DriveReadiness::BecomingReady;
        if ((Succeeded(hr) && tracks > 0) || (readiness != DriveReadiness::BecomingReady && !readyJustNow) ||
            Clock::now() >= deadline || CancelRequested()) {
            if (Failed(hr) && readiness == DriveReadiness::Ready) {
                std::fprintf(stderr, "vantaro: reading the disc failed: %s\n", DescribeFailure(hr).c_str());
                return kExitNoDisc;
            }
            break;
        }
        if (!told) {
            std::fprintf(stderr, "vantaro: drive %s is becoming ready; waiting up to %lld s\n",
                         letter.c_str(), static_cast<long long>(kBecomingReadyWait.count()));
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (tracks > 0) {
        return 0;
    }
    switch (readiness) {
    case DriveReadiness::NoMedium:
        std::fprintf(stderr, "vantaro: no disc in drive %s\n", letter.c_str());
        return kExitNoDisc;
    case DriveReadiness::BecomingReady:
    case DriveReadiness::NotReady:
        std::fprintf(stderr, "vantaro: drive %s is not ready\n", letter.c_str());
        return kExitNoDisc;
    default:
        break;
    }
    const auto toc = ReadDiscToc(driveLetter);
    if (toc.tracks.empty()) {
        std::fprintf(stderr, "vantaro: the table of contents of the disc in drive %s cannot be read\n",
                     letter.c_str());
        return kExitNoDisc;
    }
    if (needAudio) {
        std::fprintf(stderr, "vantaro: the disc in drive %s has no audio track\n", letter.c_str());
        return kExitNoDisc;
    }
    return 0;
}

} // namespace

int StartSession(HostSession& session, const Options& options) {
    std::string error;
    const int status = session.Start(options.drive, error);
    if (status != 0) {
        std::fprintf(stderr, "vantaro: %s\n", VisibleText(error).c_str());
    }
    return status;
}

// Starts the session and opens the disc; 0 or the exit status.
int StartOnDisc(HostSession& session, const Options& options, bool needAudio) {
    if (const int status = StartSession(session, options); status != 0) {
        return status;
    }
    return OpenDisc(session, needAudio);
}

namespace {

// A lookup that ended because the server took too long, or because of a
// Ctrl-C, says so: the component itself only reports "not found".
void ReportLookupWaits(IVantaro2& v, std::uint64_t expiredBefore) {
    if (platform::BlockingWaitsCancelled()) {
        std::fprintf(stderr, "vantaro: CDDB lookup cancelled\n");
    } else if (platform::ExpiredDeadlines() != expiredBefore) {
        LONG timeOut = 0;
        v.get_cddbTimeOut(&timeOut);
        std::fprintf(stderr, "vantaro: the CDDB server did not answer in time (bound %u ms)\n",
                     timeOut > 0 ? static_cast<unsigned>(timeOut)
                                 : static_cast<unsigned>(platform::kDefaultNetworkDeadlineMs));
    }
}

} // namespace

// Applies the CDDB options and looks the disc up; true when texts were found.
bool LookUpDisc(IVantaro2& v, const Options& options) {
    if (options.cddb == CddbMode::Off) {
        return false;
    }
    if (!options.cddbHost.empty()) {
        BSTR host = Utf8ToBstr(options.cddbHost);
        v.put_cddbServerAddress(host);
        SysFreeString(host);
    }
    if (options.cddbPort) {
        v.put_cddbServerHTTPPort(*options.cddbPort);
    }
    if (!options.cddbScript.empty()) {
        BSTR script = Utf8ToBstr(options.cddbScript);
        v.put_cddbCGIScript(script);
        SysFreeString(script);
    }
    const component::CDDBSource source = options.cddb == CddbMode::Online ? component::ONLINEDATABASE
                                         : options.cddb == CddbMode::Ini  ? component::CDPLAYERINI
                                                                          : component::ALL;
    VARIANT_BOOL found = VARIANT_FALSE;
    const std::uint64_t expired = platform::ExpiredDeadlines();
    const bool ok = Succeeded(v.GetCDDBInfo(source, &found)) && found == VARIANT_TRUE;
    ReportLookupWaits(v, expired);
    return ok;
}

std::string TrackTitle(IVantaro2& v, bool haveTexts, LONG track) {
    if (!haveTexts || Failed(v.put_trackNum(track))) {
        return {};
    }
    return GetText(v, &IVantaro2::get_cddbInfoTitle);
}

} // namespace kv::tools
