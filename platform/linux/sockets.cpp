/*
 * Runs TCP connections over non-blocking sockets while giving callers blocking-style calls that
 * can time out or be cancelled. CreateTcp registers the new socket in bounds_, SetTimeouts and
 * SetDeadline fill in its limits, and Connect, Send and Receive wait in WaitFor, which works on a
 * copy of them. mutex_ guards the start-up count and the map but is not held during a wait or
 * transfer, so one slow socket does not block the others.
 */
#include "platform/linux/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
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
    // A surplus Cleanup is ignored; a negative count would swallow the next Startup.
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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        return kInvalidSocket;
    }
    std::lock_guard lock(mutex_);
    // Assignment rather than insertion, so a reused descriptor number starts with no limits
    // whatever the map held for it.
    bounds_[fd] = Bounds{};
    return fd;
}

bool PosixSockets::SetTimeouts(SocketHandle socket, std::uint32_t sendMs, std::uint32_t receiveMs) {
    std::lock_guard lock(mutex_);
    const auto it = bounds_.find(socket);
    if (it == bounds_.end()) {
        return false;
    }
    it->second.sendMs = sendMs;
    it->second.receiveMs = receiveMs;
    // The waits poll on their own; the options stay set for whoever looks
    // at the socket (and would serve a blocking one).
    const auto toTimeval = [](std::uint32_t ms) {
        timeval value{};
        value.tv_sec = static_cast<time_t>(ms / 1000);
        // The remainder is in milliseconds and the field in microseconds: 2500 ms becomes 2 s and
        // 500000 us.
        value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
        return value; // 0 s 0 us: no time-out
    };
    const timeval send = toTimeval(sendMs);
    const timeval receive = toTimeval(receiveMs);
    return ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) == 0 &&
           ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) == 0;
}

bool PosixSockets::SetDeadline(SocketHandle socket, std::uint32_t totalMs) {
    std::lock_guard lock(mutex_);
    const auto it = bounds_.find(socket);
    if (it == bounds_.end()) {
        return false;
    }
    // The time runs from this call and spans later operations on the socket together, unlike the
    // per-call time-outs. Zero removes the deadline.
    it->second.deadline = totalMs == 0 ? Deadline() : Deadline::In(totalMs);
    return true;
}

PosixSockets::Bounds PosixSockets::BoundsOf(SocketHandle socket) {
    std::lock_guard lock(mutex_);
    const auto it = bounds_.find(socket);
    // Returned by value, so the caller can wait without the lock. A wait in progress therefore
    // does not see limits changed meanwhile, and an unknown socket counts as having none.
    return it == bounds_.end() ? Bounds{} : it->second;
}

PosixSockets::Wait PosixSockets::WaitFor(SocketHandle socket, short events, std::uint32_t callMs) {
    const Bounds bounds = BoundsOf(socket);
    // The call limit is fixed once, before the loop, so slices that run out and signals that
    // interrupt poll do not extend it.
    const Deadline call = callMs == 0 ? Deadline() : Deadline::In(callMs);
    for (;;) {
        if (BlockingWaitsCancelled()) {
            return Wait::Cancelled;
        }
        // Checked before polling: once a limit has passed the wait fails, even if the socket has
        // become ready.
        if (bounds.deadline.Expired() || call.Expired()) {
            CountExpiredDeadline();
            return Wait::TimedOut;
        }
        pollfd entry{socket, events, 0};
        const int slice =
            std::min(bounds.deadline.NextWaitMs(kCancelCheckMs), call.NextWaitMs(kCancelCheckMs));
        const int ready = ::poll(&entry, 1, slice);
        if (ready > 0) {
            return Wait::Ready; // errors and hang-ups show in the call that follows
        }
        if (ready < 0 && errno != EINTR) {
            return Wait::Failed;
        }
    }
}

std::optional<std::uint32_t> PosixSockets::Resolve(std::string_view host) {
    if (!Started() || host.empty()) {
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The copy into a std::string supplies the terminating NUL that getaddrinfo needs and a
    // string_view may lack.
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
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    // Both codes mean that the connection is still being set up in the background; after EINTR,
    // too, it goes on without a second connect.
    if (errno != EINPROGRESS && errno != EINTR) {
        return false;
    }
    // The system's own connect time-out still applies beneath the deadline.
    if (WaitFor(socket, POLLOUT, 0) != Wait::Ready) {
        return false;
    }
    // POLLOUT is reported for a failed attempt as well as a successful one, so SO_ERROR has to
    // tell them apart.
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

std::int64_t PosixSockets::Send(SocketHandle socket, std::span<const std::uint8_t> bytes) {
    const std::uint32_t sendMs = BoundsOf(socket).sendMs;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a connection closed by the peer show up as an error here instead of a
        // SIGPIPE that could end the process.
        const ssize_t done =
            ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done >= 0) {
            sent += static_cast<std::size_t>(done);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return -1;
        }
        // Waits just when the send could not proceed. The sendMs limit starts anew with each wait,
        // so a slow but moving transfer is bounded as a whole by the deadline alone. On failure -1
        // is returned even if part of the data has gone out.
        if (WaitFor(socket, POLLOUT, sendMs) != Wait::Ready) {
            return -1;
        }
    }
    return static_cast<std::int64_t>(sent);
}

std::int64_t PosixSockets::Receive(SocketHandle socket, std::span<std::uint8_t> buffer) {
    const std::uint32_t receiveMs = BoundsOf(socket).receiveMs;
    for (;;) {
        if (WaitFor(socket, POLLIN, receiveMs) != Wait::Ready) {
            return -1;
        }
        const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // One successful recv ends the call, so fewer bytes than the buffer holds may come back; 0
        // for a non-empty buffer means the peer has closed its side.
        if (got >= 0) {
            return static_cast<std::int64_t>(got);
        }
        // Readiness can prove stale by the time recv runs; the loop then waits again instead of
        // reporting an error.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return -1;
        }
    }
}

void PosixSockets::Close(SocketHandle socket) {
    if (socket >= 0) {
        {
            // The entry goes before the descriptor is closed. Afterwards another thread's
            // CreateTcp could get the same number, and a late erase would remove the new socket's
            // limits.
            std::lock_guard lock(mutex_);
            bounds_.erase(socket);
        }
        ::close(socket);
    }
}

} // namespace kv::platform
