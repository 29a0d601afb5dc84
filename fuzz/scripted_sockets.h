// A CDDB server (or anything posing as one) whose every answer the fuzz
// input scripts: name resolution, and the reply cut into pieces of any size
// with errors and early closes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/sockets.h"

namespace kv::fuzz {

class ScriptedSockets : public platform::Sockets {
public:
    explicit ScriptedSockets(InputReader& script) : script_(script) {}
    bool Startup() override { return true; }
    void Cleanup() override {}
    platform::SocketHandle CreateTcp() override { return 3; }
    bool SetTimeouts(platform::SocketHandle, std::uint32_t, std::uint32_t) override { return true; }
    bool SetDeadline(platform::SocketHandle, std::uint32_t) override { return true; }
    std::optional<std::uint32_t> Resolve(std::string_view) override {
        if (script_.Byte() == 0xEE) {
            return std::nullopt;
        }
        return 0x7F000001u;
    }
    bool Connect(platform::SocketHandle, std::uint32_t, std::uint16_t) override { return true; }
    std::int64_t Send(platform::SocketHandle, std::span<const std::uint8_t> bytes) override {
        return static_cast<std::int64_t>(bytes.size());
    }
    // Each piece: a length byte (0xFF: an error), then up to that many bytes.
    std::int64_t Receive(platform::SocketHandle, std::span<std::uint8_t> buffer) override {
        if (script_.Empty()) {
            return 0;
        }
        const std::uint8_t length = script_.Byte();
        if (length == 0xFF) {
            return -1;
        }
        const auto piece = script_.Bytes(length < buffer.size() ? length : buffer.size());
        std::memcpy(buffer.data(), piece.data(), piece.size());
        return static_cast<std::int64_t>(piece.size());
    }
    void Close(platform::SocketHandle) override {}

private:
    InputReader& script_;
};

} // namespace kv::fuzz
