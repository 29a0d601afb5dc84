#include "platform/linux/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kv::platform {

bool PosixSockets::Startup() {
    std::lock_guard lock(mutex_);
    ++started_;
    return true;
}

void PosixSockets::Cleanup() {
    std::lock_guard lock(mutex_);
    if (started_ > 0) {
        --started_;
    }
}

int PosixSockets::StartupCount() {
    std::lock_guard lock(mutex_);
    return started_;
}

bool PosixSockets::Started() {
    std::lock_guard lock(mutex_);
    return started_ > 0;
}

SocketHandle PosixSockets::CreateTcp() {
    if (!Started()) {
        return kInvalidSocket;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? kInvalidSocket : fd;
}

bool PosixSockets::SetTimeouts(SocketHandle socket, std::uint32_t sendMs, std::uint32_t receiveMs) {
    const auto toTimeval = [](std::uint32_t ms) {
        timeval value{};
        value.tv_sec = static_cast<time_t>(ms / 1000);
        value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
        return value; // 0 s 0 us: no time-out
    };
    const timeval send = toTimeval(sendMs);
    const timeval receive = toTimeval(receiveMs);
    return ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) == 0 &&
           ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) == 0;
}

std::optional<std::uint32_t> PosixSockets::Resolve(std::string_view host) {
    if (!Started() || host.empty()) {
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> address;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            address = ntohl(ipv4->sin_addr.s_addr);
            break;
        }
    }
    ::freeaddrinfo(found);
    return address;
}

bool PosixSockets::Connect(SocketHandle socket, std::uint32_t ipv4, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ipv4);
    int result = 0;
    do {
        result = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

std::int64_t PosixSockets::Send(SocketHandle socket, std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t done = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        sent += static_cast<std::size_t>(done);
    }
    return static_cast<std::int64_t>(sent);
}

std::int64_t PosixSockets::Receive(SocketHandle socket, std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got < 0 ? -1 : static_cast<std::int64_t>(got);
    }
}

void PosixSockets::Close(SocketHandle socket) {
    if (socket >= 0) {
        ::close(socket);
    }
}

} // namespace kv::platform
