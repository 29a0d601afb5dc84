#include "tools/vantaro/host/host_session.h"

#include <dlfcn.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "automation/activation.h"
#include "automation/bstr.h"
#include "automation/connection.h"
#include "automation/errorinfo.h"
#include "automation/variant.h"
#include "platform/codepage.h"
#include "platform/linux/host_platform.h"
#include "platform/linux/libraries.h"
#include "platform/linux/registry_store.h"
#include "platform/platform.h"
#include "sim/drive_spec.h"
#include "sim/virtual_drive.h"
#include "tools/vantaro/host/device_errors.h"
#include "tools/vantaro/host/drive_devices.h"
#include "tools/vantaro/host/run_log.h"

namespace kv::tools {
namespace fs = std::filesystem;
using namespace kv::automation;

namespace {

constexpr const char* kLogKey = "Software\\Kest\\KestVantaro\\1.00";

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

fs::path ExecutableDirectory() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

// The module beside the program (the build tree), else the one on the module
// search path (an installed tree keeps it beside the platform library).
fs::path ComponentModule() {
    fs::path beside = ExecutableDirectory() / "KestVantaro2.so";
    std::error_code ec;
    if (fs::exists(beside, ec)) {
        return beside;
    }
    for (const auto& directory : platform::ModuleLibraries::SearchPath()) {
        if (fs::exists(directory / "KestVantaro2.so", ec)) {
            return directory / "KestVantaro2.so";
        }
    }
    return beside;
}

// The registry store keeps ANSI strings with their terminating NUL.
std::string ReadRegistryString(platform::RegistryRoot root, const std::string& path,
                               const std::string& name) {
    auto& registry = *platform::Current().registry;
    platform::RegistryKey key = 0;
    if (registry.OpenKey(root, path, platform::RegistryAccess::Read, key) != platform::RegistryStatus::Ok) {
        return {};
    }
    platform::RegistryValue value;
    const auto status = registry.QueryValue(key, name, 4096, value);
    registry.CloseKey(key);
    if (status != platform::RegistryStatus::Ok) {
        return {};
    }
    std::string text(value.data.begin(), value.data.end());
    if (auto nul = text.find('\0'); nul != std::string::npos) {
        text.resize(nul);
    }
    return text;
}

} // namespace

// The _IVantaro2Events sink: a dispinterface, so everything arrives through
// Invoke with the event's DISPID.
class EventSink final : public RefCounted<EventSink, IDispatch> {
public:
    explicit EventSink(EventHandlers& handlers) : handlers_(handlers) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryInterfaceOf<IDispatch>(this, iid, object, IID_IDispatch,
                                           component::DIID__IVantaro2Events);
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count) {
            *count = 0;
        }
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        auto argument = [&]() -> LONG {
            if (params == nullptr || params->cArgs < 1) {
                return 0;
            }
            VARIANT converted;
            VariantInit(&converted);
            if (Failed(VariantChangeType(&converted, &params->rgvarg[0], 0, VT_I4))) {
                return 0;
            }
            return converted.lVal;
        };
        switch (member) {
        case component::DISPID_GrabBlock:
            if (handlers_.grabBlock) {
                handlers_.grabBlock(argument());
            }
            break;
        case component::DISPID_GrabRetry:
            if (handlers_.grabRetry) {
                handlers_.grabRetry();
            }
            break;
        case component::DISPID_CDDBQueryStatus:
            if (handlers_.cddbQueryStatus) {
                handlers_.cddbQueryStatus(argument());
            }
            break;
        default:
            break;
        }
        return S_OK;
    }

private:
    friend RefCounted;
    ~EventSink() = default;
    EventHandlers& handlers_;
};

std::string StateDirectory() {
    if (auto dir = Env("KV_STATE_DIR"); !dir.empty()) {
        return dir;
    }
    if (auto xdg = Env("XDG_STATE_HOME"); !xdg.empty()) {
        return xdg + "/kestvantaro";
    }
    auto home = Env("HOME");
    return (home.empty() ? std::string("/tmp") : home) + "/.local/state/kestvantaro";
}

bool WriteLogLevel(const std::string& level) {
    auto& registry = *platform::Current().registry;
    platform::RegistryKey key = 0;
    if (registry.CreateKey(platform::RegistryRoot::LocalMachine, kLogKey, key) !=
        platform::RegistryStatus::Ok) {
        return false;
    }
    const bool ok =
        registry.SetValue(key, "Log", platform::StringValue(level)) == platform::RegistryStatus::Ok;
    registry.CloseKey(key);
    return ok;
}

std::string WideToUtf8(BSTR text) {
    return WideToUtf8(BstrView(text));
}

BSTR Utf8ToBstr(const std::string& text) {
    return AllocBstr(Utf8ToWide(text));
}

std::string DescribeFailure(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        BSTR description = nullptr;
        if (Succeeded(info->GetDescription(&description)) && description != nullptr) {
            std::string text = WideToUtf8(description);
            SysFreeString(description);
            return text + " (" + code + ")";
        }
    }
    return code;
}

HostSession::~HostSession() {
    if (connectionPoint_ && cookie_ != 0) {
        connectionPoint_->Unadvise(cookie_);
    }
    connectionPoint_.Reset();
    vantaro_.Reset();
    if (sink_ != nullptr) {
        sink_->Release();
    }
    CoFreeUnusedLibraries();
}

int HostSession::Start(const std::string& driveSpec, std::string& error) {
    if (!PrepareEnvironment(driveSpec, error)) {
        return error.starts_with("bad drive spec") ? 2 : 1;
    }
    return CreateComponent(error) ? 0 : failureStatus_;
}

bool HostSession::PrepareEnvironment(const std::string& driveSpec, std::string& error) {
    const bool isDevice = IsDevicePath(driveSpec);
    const bool isSpec =
        !isDevice && !driveSpec.empty() && driveSpec.find_first_not_of("0123456789") != std::string::npos;
    if (isDevice) {
        devicePath_ = driveSpec;
    } else if (isSpec) {
        // A spec on the command line names the one virtual drive of this run.
        setenv("KV_DRIVES", driveSpec.c_str(), 1);
    } else if (!driveSpec.empty()) {
        // All digits (checked above); a number too large for int names no drive.
        if (std::from_chars(driveSpec.data(), driveSpec.data() + driveSpec.size(), driveNumber_).ec !=
            std::errc{}) {
            driveNumber_ = 0;
        }
    }
    sim::InstallVirtualDriveFactory();
    auto& platform = platform::Current();
    for (const auto& refused : platform::HostDriveSpecErrors()) {
        error = "bad drive spec: " + refused;
        return false;
    }
    if (isSpec) {
        for (char letter = 'D'; letter <= 'Z'; ++letter) {
            if (std::dynamic_pointer_cast<sim::VirtualDrive>(platform.devices->DriveAt(letter))) {
                virtualLetter_ = letter;
            }
        }
    }

    // The component writes vantaro.log into the current directory; ours is
    // the state folder, so a rip never litters the output folder.
    stateDirectory_ = StateDirectory();
    std::error_code ec;
    fs::create_directories(stateDirectory_, ec);
    if (ec || chdir(stateDirectory_.c_str()) != 0) {
        error = "cannot use the state folder " + stateDirectory_;
        return false;
    }
    // A log file of this run's own, so that programs running at once never
    // take each other's log (and the pause of a component without one).
    runLogPath_ = StartRunLog(stateDirectory_);
    // With logging off every log line costs the component a 10 ms pause;
    // a first run therefore turns on the Normal level.
    if (ReadRegistryString(platform::RegistryRoot::LocalMachine, kLogKey, "Log").empty()) {
        WriteLogLevel("Normal");
    }
    return true;
}

namespace {

// Whether the ProgID leads to a class served by module (or by a module that
// still exists when ours is not beside the program).
bool IsRegistered(const fs::path& module, CLSID& clsid) {
    if (Failed(CLSIDFromProgID(u"KestVantaro2.Vantaro2", &clsid))) {
        return false;
    }
    const std::string server = ReadRegistryString(platform::RegistryRoot::ClassesRoot,
                                                  "CLSID\\" + FormatGuid(clsid) + "\\InprocServer32", "");
    std::error_code ec;
    return fs::exists(server, ec) && (!fs::exists(module, ec) || fs::equivalent(server, module, ec));
}

// The first-run registration: the check and the registration are one update
// under the store's lock, so programs started together on a fresh store
// register once and all find the class. A registration already present is
// only read, which needs no lock: another process holding it for a while
// does not hold up a command that writes nothing.
bool EnsureRegistered(const fs::path& module, CLSID& clsid, std::string& error) {
    if (IsRegistered(module, clsid)) {
        return true;
    }
    platform::Registry& registry = *platform::Current().registry;
    HRESULT hr = S_OK;
    const platform::RegistryStatus status = registry.Atomically([&] {
        if (IsRegistered(module, clsid)) {
            return platform::RegistryStatus::Ok;
        }
        void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto* registerServer =
            library ? reinterpret_cast<DllRegisterServerFunction>(dlsym(library, "DllRegisterServer"))
                    : nullptr;
        hr = registerServer ? registerServer() : E_FAIL;
        if (library) {
            dlclose(library);
        }
        return Succeeded(hr) && IsRegistered(module, clsid) ? platform::RegistryStatus::Ok
                                                            : platform::RegistryStatus::Failed;
    });
    if (status == platform::RegistryStatus::Ok) {
        return true;
    }
    error = "cannot register " + module.string();
    if (auto* store = dynamic_cast<platform::RegistryStore*>(&registry)) {
        if (const std::string problem = store->Problem(); !problem.empty()) {
            error += ": " + problem;
        } else if (store->file()) {
            error += " in the registry store " + store->file()->string();
        }
    }
    return false;
}

} // namespace

bool HostSession::CreateComponent(std::string& error) {
    const fs::path module = ComponentModule();
    CLSID clsid{};
    if (!EnsureRegistered(module, clsid, error)) {
        return false;
    }
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, component::IID_IVantaro2, vantaro_.PutVoid());
    if (Failed(hr)) {
        error = "cannot create the component: " + DescribeFailure(hr);
        return false;
    }
    ConnectSink();
    if (virtualLetter_ != 0) {
        const int number = DriveNumberOfLetter(virtualLetter_);
        if (number != 0) {
            driveNumber_ = number;
        } else {
            LONG count = 0;
            vantaro_->get_driveCount(&count);
            driveNumber_ = count > 0 ? count : 1;
        }
    }
    return devicePath_.empty() || SelectDevice(error);
}

// A device path names a drive of the scan, under any of its links.
bool HostSession::SelectDevice(std::string& error) {
    const char letter = LetterOfDevice(devicePath_);
    driveNumber_ = letter != 0 ? DriveNumberOfLetter(letter) : 0;
    if (driveNumber_ != 0) {
        return true;
    }
    failureStatus_ = 3;
    std::string found;
    for (const auto& real : RealDevices()) {
        found += (found.empty() ? "" : ", ") + real.device;
    }
    if (letter == 0) {
        error = devicePath_ +
                " is not a CD drive found here (found: " + (found.empty() ? std::string("none") : found) +
                ")";
        return false;
    }
    error = DiagnoseOpen(devicePath_);
    if (error.empty()) {
        error = devicePath_ + " was found, but the drive does not answer";
    }
    return false;
}

void HostSession::ConnectSink() {
    ComPtr<IConnectionPointContainer> container;
    if (Failed(vantaro_->QueryInterface(IID_IConnectionPointContainer, container.PutVoid())) ||
        Failed(container->FindConnectionPoint(component::DIID__IVantaro2Events, connectionPoint_.Put()))) {
        return;
    }
    sink_ = new EventSink(handlers_);
    if (Failed(connectionPoint_->Advise(sink_, &cookie_))) {
        cookie_ = 0;
    }
}

int HostSession::DriveNumberOfLetter(char letter) {
    LONG count = 0;
    vantaro_->get_driveCount(&count);
    for (LONG number = 1; number <= count; ++number) {
        vantaro_->put_driveNum(number);
        BSTR text = nullptr;
        if (Succeeded(vantaro_->get_driveLetter(&text)) && text != nullptr) {
            const std::string drive = WideToUtf8(text);
            SysFreeString(text);
            if (!drive.empty() && drive[0] == letter) {
                return number;
            }
        }
    }
    return 0;
}

} // namespace kv::tools
