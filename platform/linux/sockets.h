// POSIX stream sockets. Start-up is counted as the system's is: every
// Startup needs a Cleanup, and sockets are created or names resolved only
// while the count is above zero.
//
// Sockets are non-blocking underneath: every wait is a poll in slices of at
// most kCancelCheckMs, bounded by the socket's per-call time-out and its
// deadline, and ended by CancelBlockingWaits. An interrupted wait goes on
// only while neither bound nor the cancel says stop.
#pragma once
#include <map>
#include <mutex>

#include "platform/deadline.h"
#include "platform/sockets.h"

namespace kv::platform {

class PosixSockets : public Sockets {
public:
    bool Startup() override;
    void Cleanup() override;
    SocketHandle CreateTcp() override;
    bool SetTimeouts(SocketHandle socket, std::uint32_t sendMs, std::uint32_t receiveMs) override;
    bool SetDeadline(SocketHandle socket, std::uint32_t totalMs) override;
    std::optional<std::uint32_t> Resolve(std::string_view host) override;
    bool Connect(SocketHandle socket, std::uint32_t ipv4, std::uint16_t port) override;
    // Sends everything unless an error, a time-out or the deadline stops it.
    std::int64_t Send(SocketHandle socket, std::span<const std::uint8_t> bytes) override;
    std::int64_t Receive(SocketHandle socket, std::span<std::uint8_t> buffer) override;
    void Close(SocketHandle socket) override;
    int StartupCount();

private:
    struct Bounds {
        std::uint32_t sendMs = 0, receiveMs = 0; // 0: none
        Deadline deadline;
    };
    enum class Wait { Ready, TimedOut, Cancelled, Failed };

    bool Started();
    Bounds BoundsOf(SocketHandle socket);
    Wait WaitFor(SocketHandle socket, short events, std::uint32_t callMs);

    std::mutex mutex_;
    int started_ = 0;
    std::map<SocketHandle, Bounds> bounds_;
};

} // namespace kv::platform
