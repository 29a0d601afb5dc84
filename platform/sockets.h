// Stream sockets with name resolution, per-socket time-outs and an overall
// deadline per socket (see platform/deadline.h for the cancel that ends the
// waits early).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kv::platform {

using SocketHandle = std::int32_t;
inline constexpr SocketHandle kInvalidSocket = -1;

class Sockets {
public:
    virtual ~Sockets() = default;
    // Counted library start-up and release.
    virtual bool Startup() = 0;
    virtual void Cleanup() = 0;
    virtual SocketHandle CreateTcp() = 0;
    // 0 = no time-out.
    virtual bool SetTimeouts(SocketHandle socket, std::uint32_t sendMs, std::uint32_t receiveMs) = 0;
    // Bounds everything still to come on this socket (connect, every send
    // and receive) to totalMs from now; 0 = no bound. A wait that runs out
    // or is cancelled fails as a time-out does.
    virtual bool SetDeadline(SocketHandle socket, std::uint32_t totalMs) = 0;
    // First IPv4 address, host byte order.
    virtual std::optional<std::uint32_t> Resolve(std::string_view host) = 0;
    virtual bool Connect(SocketHandle socket, std::uint32_t ipv4, std::uint16_t port) = 0;
    // Bytes sent / received, -1 on error or time-out, 0 on orderly close.
    virtual std::int64_t Send(SocketHandle socket, std::span<const std::uint8_t> bytes) = 0;
    virtual std::int64_t Receive(SocketHandle socket, std::span<std::uint8_t> buffer) = 0;
    virtual void Close(SocketHandle socket) = 0;
};

} // namespace kv::platform
