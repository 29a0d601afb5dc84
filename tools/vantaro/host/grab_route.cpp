#include "tools/vantaro/host/grab_route.h"

#include <unistd.h>

#include <memory>

#include "platform/platform.h"

namespace kv::tools {

namespace {

// No folder: the name means nothing to any file system, so a grab that
// somehow went past the route would fail to be created, not land in a
// folder of the user's.
constexpr std::string_view kPrefix = "vantaro-grab-in-memory:";

class RoutedFiles final : public platform::Files, public GrabRoute {
public:
    explicit RoutedFiles(platform::Files& inner) : inner_(inner) {}

    std::unique_ptr<platform::File> Create(std::string_view path, platform::FileShare share) override {
        if (!IsGrabRouteName(path)) {
            return inner_.Create(path, share);
        }
        if (!armed_ || path != name_ + ".raw" || created_) {
            return nullptr;
        }
        created_ = true;
        return std::make_unique<rip::GrabStream>(sink_, failure_);
    }
    bool Exists(std::string_view path) override { return !IsGrabRouteName(path) && inner_.Exists(path); }

    std::string Arm(int track, rip::GrabStream::Sink sink) override {
        name_ = std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(track) + "-" +
                std::to_string(++grabs_);
        sink_ = std::move(sink);
        armed_ = true;
        created_ = false;
        failure_.clear();
        return name_;
    }
    const std::string& failure() const override { return failure_; }
    void Disarm() override {
        armed_ = false;
        sink_ = nullptr;
    }

private:
    platform::Files& inner_;
    std::string name_;
    rip::GrabStream::Sink sink_;
    std::string failure_;
    bool armed_ = false;
    bool created_ = false; // one stream per grab
    unsigned long grabs_ = 0;
};

} // namespace

bool IsGrabRouteName(std::string_view path) {
    return path.starts_with(kPrefix);
}

GrabRoute& InstalledGrabRoute() {
    // The composition the component reaches through the platform, with the
    // route in front of the files it had. Lives for the process.
    static platform::Platform composed = platform::Current();
    static RoutedFiles files(*composed.files);
    static const bool installed = [] {
        composed.files = &files;
        platform::Install(&composed);
        return true;
    }();
    (void)installed;
    return files;
}

} // namespace kv::tools
