// A CDDB server stand-in for tests: a thread with a real listening socket on
// 127.0.0.1 that serves queued replies, one per connection, and records the
// bytes of every request it received.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::metadata::testing {

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    // The next connection gets this reply (sent in one write), then close.
    void QueueReply(std::string reply);
    // The next connection is accepted and read, and never answered: the
    // server holds it open until the client gives up or the server stops.
    void QueueSilence();
    // The next connection gets this reply one byte every everyMs
    // milliseconds, the way a server that holds a client on purpose sends.
    void QueueTrickle(std::string reply, int everyMs);
    // The next connection gets this reply in one write after afterMs
    // milliseconds, the way a busy server answers late but whole.
    void QueueLate(std::string reply, int afterMs);
    std::vector<std::string> Requests();
    int Connections() const { return connections_.load(); }

private:
    void Serve();
    struct Reply {
        std::optional<std::string> text; // none: silence
        int everyMs = 0;                 // 0: in one write
        int afterMs = 0;                 // a pause before the first byte
    };
    void Handle(int client, Reply reply);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::deque<Reply> replies_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace kv::metadata::testing
