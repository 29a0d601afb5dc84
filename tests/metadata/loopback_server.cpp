/*
 * Serves scripted replies over a real TCP socket, so that the client under test goes through its
 * true network path. A background thread accepts one connection at a time, takes the next queued
 * reply, reads the request and then answers at once, late, byte by byte or not at all. It shares
 * the reply queue and the request list with the test's thread under one mutex. Waits for a client
 * are cut into 20 ms polls so that the stop flag is noticed.
 */
#include "tests/metadata/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kv::metadata::testing {
namespace {

// Whether the bytes so far hold a whole request: headers and, for a POST, a
// body of Content-Length bytes; for the GET form, one line.
bool Complete(const std::string& request) {
    if (request.starts_with("GET ")) {
        return request.find("\r\n") != std::string::npos;
    }
    const std::size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) {
        return false;
    }
    std::size_t length = 0;
    const std::size_t field = request.find("Content-Length: ");
    if (field != std::string::npos && field < end) {
        // 16 is the length of the field name with its colon and blank, so parsing starts at the
        // digits.
        length = std::strtoul(request.c_str() + field + 16, nullptr, 10);
    }
    return request.size() >= end + 4 + length;
}

} // namespace

LoopbackServer::LoopbackServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started last, when the listener and the port are ready.
    thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    // The thread polls the listener until it is joined, so the socket is closed after that.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

void LoopbackServer::QueueReply(std::string reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(Reply{std::move(reply), 0, 0});
}

void LoopbackServer::QueueTrickle(std::string reply, int everyMs) {
    std::lock_guard lock(mutex_);
    replies_.push_back(Reply{std::move(reply), everyMs, 0});
}

void LoopbackServer::QueueLate(std::string reply, int afterMs) {
    std::lock_guard lock(mutex_);
    replies_.push_back(Reply{std::move(reply), 0, afterMs});
}

void LoopbackServer::QueueSilence() {
    std::lock_guard lock(mutex_);
    replies_.push_back(Reply{std::nullopt, 0, 0});
}

std::vector<std::string> LoopbackServer::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::Serve() {
    while (!stop_) {
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, 20) <= 0) {
            continue;
        }
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        ++connections_;
        // With nothing queued the client gets a close without a byte, and not the silence that a
        // missing text would mean.
        Reply reply{std::string{}, 0, 0};
        {
            // The lock ends before Handle, which may take seconds, so tests can queue and read
            // meanwhile.
            std::lock_guard lock(mutex_);
            if (!replies_.empty()) {
                reply = std::move(replies_.front());
                replies_.pop_front();
            }
        }
        Handle(client, std::move(reply));
        ::close(client);
    }
}

void LoopbackServer::Handle(int client, Reply reply) {
    std::string request;
    char buffer[4096];
    // Read until the request is whole, the client closes, or a bound passes.
    for (int idle = 0; !Complete(request) && idle < 100 && !stop_;) {
        pollfd wait{client, POLLIN, 0};
        if (::poll(&wait, 1, 20) <= 0) {
            // Not reset by arriving bytes: 100 polls of 20 ms allow about 2 s of waiting for the
            // whole request.
            ++idle;
            continue;
        }
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(got));
    }
    {
        std::lock_guard lock(mutex_);
        // Recorded before the answer goes out, so a client that has its reply finds its request in
        // the list.
        requests_.push_back(request);
    }
    if (reply.afterMs > 0) {
        ::poll(nullptr, 0, reply.afterMs);
    }
    if (reply.text && reply.everyMs > 0) {
        for (const char byte : *reply.text) {
            ::poll(nullptr, 0, reply.everyMs);
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default
            // SIGPIPE would end the test process.
            if (stop_ || ::send(client, &byte, 1, MSG_NOSIGNAL) != 1) {
                return; // the client gave up
            }
        }
        return;
    }
    if (reply.text) {
        const std::string& text = *reply.text;
        ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
        return;
    }
    // Silence: wait for the client to close (recv 0) or the test to end.
    while (!stop_) {
        pollfd wait{client, POLLIN, 0};
        if (::poll(&wait, 1, 20) > 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0) {
            return;
        }
    }
}

} // namespace kv::metadata::testing
