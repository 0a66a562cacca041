/*
 * A small SNTP server for tests that answers on a loopback address with a shifted clock, or with a
 * reply spoiled in one chosen way. The constructor binds two UDP sockets and starts one thread,
 * which polls the main socket and a pipe used to stop it. Each full request is counted, held back
 * if a test asked for that, and then answered according to the mode. The second socket serves only
 * to send a reply from the wrong port.
 */
#include "SntpResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace zanfo_test {
namespace {

// NTP counts from 1900 and Unix from 1970, 2208988800 seconds later. The seconds are cut to 32
// bits and so wrap in 2036, as the format does. The fraction is in units of 1/2^32 second: 500 ms
// becomes 0x80000000. Both are written with the high byte first.
void PutTimestamp(uint8_t* p, int64_t unix_ms) {
    const uint64_t ms = static_cast<uint64_t>(unix_ms) + 2208988800000ULL;
    const uint32_t seconds = static_cast<uint32_t>(ms / 1000);
    const uint32_t fraction = static_cast<uint32_t>(((ms % 1000) << 32) / 1000);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(fraction >> (24 - 8 * i));
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int BindUdp(const char* address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // The port stays 0, so the system picks a free one.
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

SntpResponder::SntpResponder(int64_t clock_offset_ms, Mode mode)
    : offset_ms_(clock_offset_ms), mode_(mode) {
    fd_ = BindUdp(kAddress);
    spoof_fd_ = BindUdp(kAddress);
    if (fd_ < 0 || spoof_fd_ < 0 || pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

SntpResponder::~SntpResponder() {
    // Must come first: a thread waiting on the hold does not watch the pipe, and the join below
    // would never return.
    Release();
    if (thread_.joinable()) {
        const char stop = 1;
        ssize_t ignored = write(stop_pipe_[1], &stop, 1);
        (void)ignored;
        thread_.join();
    }
    // Closed only after the join, so the thread cannot use a descriptor that is already gone.
    for (int fd : {fd_, spoof_fd_, stop_pipe_[0], stop_pipe_[1]}) {
        if (fd >= 0) close(fd);
    }
}

void SntpResponder::Hold() {
    std::lock_guard lock(hold_mutex_);
    held_ = true;
}

void SntpResponder::Release() {
    {
        std::lock_guard lock(hold_mutex_);
        held_ = false;
    }
    hold_cv_.notify_all();
}

void SntpResponder::Serve() {
    for (;;) {
        pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents) return;
        uint8_t request[128];
        sockaddr_in client{};
        socklen_t len = sizeof(client);
        const ssize_t n =
            recvfrom(fd_, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&client), &len);
        // Drops anything shorter than an NTP header, and failed reads too, without counting it.
        if (n < 48) continue;
        ++requests_;
        // Taken before the hold and the send time after it, so the time spent waiting shows up as
        // server processing, which the usual NTP offset formula cancels out.
        const int64_t received = NowMs() + offset_ms_;
        {
            std::unique_lock lock(hold_mutex_);
            hold_cv_.wait(lock, [this] { return !held_; });
        }
        if (mode_ == Mode::kSilent) continue;
        uint8_t reply[48] = {};
        reply[0] = 0x24;  // version 4, server
        reply[1] = mode_ == Mode::kBadStratum ? 0 : 2;
        // The client's transmit timestamp goes back as the origin timestamp, by which a client
        // matches a reply to its request.
        std::memcpy(reply + 24, request + 40, 8);
        // XOR with a value other than zero changes the byte whatever it was, so the origin can
        // never match by chance.
        if (mode_ == Mode::kWrongOrigin) reply[31] ^= 0x5A;
        if (mode_ != Mode::kNoReceive) PutTimestamp(reply + 32, received);
        if (mode_ == Mode::kSpoofFirst) {
            uint8_t fake[48];
            std::memcpy(fake, reply, sizeof(fake));
            PutTimestamp(fake + 32, NowMs() - 3600000);
            PutTimestamp(fake + 40, NowMs() - 3600000);
            sendto(spoof_fd_, fake, sizeof(fake), 0, reinterpret_cast<sockaddr*>(&client), len);
        }
        PutTimestamp(reply + 40, NowMs() + offset_ms_);
        // 40 bytes end just before the transmit timestamp.
        const size_t size = mode_ == Mode::kShort ? 40 : sizeof(reply);
        sendto(fd_, reply, size, 0, reinterpret_cast<sockaddr*>(&client), len);
    }
}

}  // namespace zanfo_test
