// POSIX sockets over loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/linux/sockets.h"
#include "platform/virtual/test_platform.h"

namespace kv::platform {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

// A listening loopback socket on a free port.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed sin_port asks the kernel to choose a free port, which getsockname reads back
        // below.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(kLoopback);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
        // getsockname reads the buffer size from length and overwrites it, so it must be set
        // before the call.
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
};

// Two startups and one cleanup leave a count of 1, so CreateTcp still works; the second cleanup
// brings it to 0 and CreateTcp fails as it did at the start. The extra cleanup must leave 0, not
// -1.
TEST(Sockets, StartupIsCounted) {
    PosixSockets sockets;
    EXPECT_EQ(sockets.CreateTcp(), kInvalidSocket);
    EXPECT_FALSE(sockets.Resolve("127.0.0.1"));
    ASSERT_TRUE(sockets.Startup());
    ASSERT_TRUE(sockets.Startup());
    sockets.Cleanup();
    const SocketHandle socket = sockets.CreateTcp();
    EXPECT_NE(socket, kInvalidSocket);
    sockets.Close(socket);
    sockets.Cleanup();
    EXPECT_EQ(sockets.CreateTcp(), kInvalidSocket);
    sockets.Cleanup(); // one too many does no harm
    EXPECT_EQ(sockets.StartupCount(), 0);
}

TEST(Sockets, ResolvesToTheFirstIpv4Address) {
    PosixSockets sockets;
    sockets.Startup();
    EXPECT_EQ(sockets.Resolve("127.0.0.1"), kLoopback);
    // Host order puts the first octet on top: 10, 1, 2, 3 become 0x0A, 0x01, 0x02, 0x03.
    EXPECT_EQ(sockets.Resolve("10.1.2.3"), 0x0A010203u);
    const auto local = sockets.Resolve("localhost");
    ASSERT_TRUE(local);
    EXPECT_EQ(*local >> 24, 127u);
    EXPECT_FALSE(sockets.Resolve(""));
    sockets.Cleanup();
}

TEST(Sockets, TalksOverLoopbackAndSeesTheOrderlyClose) {
    TestPlatform test;
    Sockets& sockets = *test.platform().sockets;
    sockets.Startup();
    Listener listener;
    // The listener is already listening, so Connect can succeed before this thread reaches accept.
    // The peer echoes one chunk and closes, and that close ends the receive loop below.
    std::thread server([&] {
        const int peer = ::accept(listener.fd, nullptr, nullptr);
        char buffer[64];
        const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
        if (got > 0) {
            ::send(peer, buffer, static_cast<std::size_t>(got), 0);
        }
        ::close(peer);
    });
    const SocketHandle socket = sockets.CreateTcp();
    ASSERT_NE(socket, kInvalidSocket);
    ASSERT_TRUE(sockets.SetTimeouts(socket, 5000, 5000));
    ASSERT_TRUE(sockets.Connect(socket, kLoopback, listener.port));
    const std::string request = "cddb hello";
    EXPECT_EQ(sockets.Send(socket, {reinterpret_cast<const std::uint8_t*>(request.data()), request.size()}),
              static_cast<std::int64_t>(request.size()));
    std::array<std::uint8_t, 64> reply{};
    std::string echoed;
    // TCP may deliver the echo in several pieces, so they are collected until Receive returns 0
    // for the peer's orderly close. A negative result is an error and ends the test.
    for (;;) {
        const auto got = sockets.Receive(socket, reply);
        ASSERT_GE(got, 0);
        if (got == 0) {
            break;
        }
        echoed.append(reinterpret_cast<const char*>(reply.data()), static_cast<std::size_t>(got));
    }
    EXPECT_EQ(echoed, request);
    server.join();
    sockets.Close(socket);
    sockets.Cleanup();
}

TEST(Sockets, TimeOutsAndRefusedConnections) {
    PosixSockets sockets;
    sockets.Startup();
    Listener listener; // accepts (the kernel does) but never answers
    const SocketHandle socket = sockets.CreateTcp();
    // Zero must reach the kernel as a zero timeval, which means no time limit.
    ASSERT_TRUE(sockets.SetTimeouts(socket, 0, 0));
    timeval none{};
    socklen_t length = sizeof none;
    ::getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &none, &length);
    EXPECT_EQ(none.tv_sec, 0);
    EXPECT_EQ(none.tv_usec, 0);
    // The last argument is the receive time-out: 1500 would read back as tv_sec 1, while 150 gives
    // tv_sec 0 and about 150000 microseconds.
    ASSERT_TRUE(sockets.SetTimeouts(socket, 1500, 150));
    timeval receive{};
    ::getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receive, &length);
    EXPECT_EQ(receive.tv_sec, 0);
    EXPECT_GE(receive.tv_usec, 140000); // the kernel rounds to its tick
    ASSERT_TRUE(sockets.Connect(socket, kLoopback, listener.port));
    std::array<std::uint8_t, 16> buffer{};
    EXPECT_EQ(sockets.Receive(socket, buffer), -1); // after about 150 ms
    sockets.Close(socket);

    // A port nobody listens on any more.
    std::uint16_t closedPort = 0;
    {
        // Leaving this block closes the listening socket, so the remembered port refuses the
        // connection below.
        Listener gone;
        closedPort = gone.port;
    }
    const SocketHandle refused = sockets.CreateTcp();
    EXPECT_FALSE(sockets.Connect(refused, kLoopback, closedPort));
    sockets.Close(refused);
    sockets.Cleanup();
}

} // namespace
} // namespace kv::platform
