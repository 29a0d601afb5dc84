// The host side of the vantaro program: prepares the per-user environment,
// makes sure the component is registered, creates one Vantaro2 object through
// the automation runtime and listens to its events.
#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "automation/connection.h"
#include "interface/vantaro2.h"
#include "tools/vantaro/ripping/utf8.h"

namespace kv::tools {

// What the event sink reports to the command that runs.
struct EventHandlers {
    std::function<void(int percent)> grabBlock;
    std::function<void()> grabRetry;
    std::function<void(int status)> cddbQueryStatus;
};

class EventSink;

class HostSession {
public:
    HostSession() = default;
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // driveSpec: empty, a drive number, a device path (/dev/sr0, /dev/cdrom)
    // or a virtual drive spec that is attached for this run. Returns 0, or
    // with a message the exit status: 2 for a bad drive spec, 3 for a device
    // path that is no drive found here, 1 for any other failure.
    int Start(const std::string& driveSpec, std::string& error);

    component::IVantaro2& vantaro() { return *vantaro_.Get(); }
    EventHandlers& handlers() { return handlers_; }
    // The drive the command works on: the number given, the drive at the
    // device path, the virtual drive of a spec, else 1.
    int driveNumber() const { return driveNumber_; }
    // The folder holding the log and other state of this program.
    const std::string& stateDirectory() const { return stateDirectory_; }
    // This run's log file in the state folder (see run_log.h).
    const std::string& runLogPath() const { return runLogPath_; }

private:
    bool PrepareEnvironment(const std::string& driveSpec, std::string& error);
    bool CreateComponent(std::string& error);
    void ConnectSink();
    // The component's number of the drive at a letter, 0 when it lists none.
    int DriveNumberOfLetter(char letter);
    bool SelectDevice(std::string& error);

    automation::ComPtr<component::IVantaro2> vantaro_;
    automation::ComPtr<automation::IConnectionPoint> connectionPoint_;
    EventSink* sink_ = nullptr;
    automation::DWORD cookie_ = 0;
    EventHandlers handlers_;
    int driveNumber_ = 1;
    char virtualLetter_ = 0;
    std::string devicePath_;
    int failureStatus_ = 1;
    std::string stateDirectory_;
    std::string runLogPath_;
};

// Where this program keeps its state: $KV_STATE_DIR, else
// $XDG_STATE_HOME/kestvantaro, else ~/.local/state/kestvantaro.
std::string StateDirectory();

// Sets the log level value the component reads at construction.
bool WriteLogLevel(const std::string& level);

// Automation text is UTF-16, ours UTF-8; invalid sequences become U+FFFD.
std::string WideToUtf8(automation::BSTR text);
automation::BSTR Utf8ToBstr(const std::string& text);

// Text of a failed member: the error info's description when there is one.
std::string DescribeFailure(automation::HRESULT hr);

} // namespace kv::tools
