// The component's raw grab into the program's memory. The component writes
// a grab through the platform's file service under the name it is given;
// the program puts a file service in front of the platform's whose Create
// of that one name, armed for one grab, answers a rip::GrabStream feeding
// the program's pipeline. No other name is touched, and a name of the
// grab's form that is not armed is refused, so a grab never reaches a disk.
#pragma once
#include <string>
#include <string_view>

#include "tools/vantaro/ripping/grab_stream.h"

namespace kv::tools {

class GrabRoute {
public:
    virtual ~GrabRoute() = default;
    // The name to give the component for track's next grab (without the
    // ".raw" it adds), and the sink its bytes go to, until Disarm.
    virtual std::string Arm(int track, rip::GrabStream::Sink sink) = 0;
    // Why the last grab's stream refused a call (a seek back); empty when
    // it took every call.
    virtual const std::string& failure() const = 0;
    virtual void Disarm() = 0;
};

// The route of this process, put in front of the platform's files on first
// use (after the run log's, which it passes on).
GrabRoute& InstalledGrabRoute();

// Whether path is of the form the route gives.
bool IsGrabRouteName(std::string_view path);

} // namespace kv::tools
