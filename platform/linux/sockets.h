// POSIX stream sockets. Start-up is counted as the system's is: every
// Startup needs a Cleanup, and sockets are created or names resolved only
// while the count is above zero.
#pragma once
#include <mutex>

#include "platform/sockets.h"

namespace kv::platform {

class PosixSockets : public Sockets {
public:
    bool Startup() override;
    void Cleanup() override;
    SocketHandle CreateTcp() override;
    bool SetTimeouts(SocketHandle socket, std::uint32_t sendMs, std::uint32_t receiveMs) override;
    std::optional<std::uint32_t> Resolve(std::string_view host) override;
    bool Connect(SocketHandle socket, std::uint32_t ipv4, std::uint16_t port) override;
    // Sends everything unless an error or the send time-out stops it.
    std::int64_t Send(SocketHandle socket, std::span<const std::uint8_t> bytes) override;
    std::int64_t Receive(SocketHandle socket, std::span<std::uint8_t> buffer) override;
    void Close(SocketHandle socket) override;
    int StartupCount();

private:
    bool Started();
    std::mutex mutex_;
    int started_ = 0;
};

} // namespace kv::platform
