/*
 * Measures how far the device's clock is from NTP servers and publishes the difference as one
 * offset in milliseconds. StartSync launches a detached thread that asks the configured servers in
 * order and stops at the first usable answer. Each query resolves the host, sends one UDP packet,
 * waits for the matching reply and computes the offset from four timestamps. The settings sit in a
 * separate store under their own mutex and are handed out as copies, so no lock is held during
 * network calls.
 */
#include "engine/base/NtpManager.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "engine/base/PlatformUtils.h"
#include "engine/base/SystemLog.h"
#include "engine/base/TimeUtils.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace umb_stat {
namespace {

// An NTP message without extensions; shorter replies are ignored.
constexpr size_t kPacketSize = 48;
// The 2208988800 seconds between 1900, where NTP time starts, and 1970, in milliseconds.
constexpr uint64_t kNtpToUnixMillis = 2208988800000ULL;

// The settings an application set (the defaults until then); never destroyed.
struct SettingsStore {
    platform::Mutex mutex;
    std::optional<NtpManager::Settings> settings GUARDED_BY(mutex);
};

SettingsStore& Store() {
    static ::platform::NoDestructor<SettingsStore> store;
    return *store;
}

struct Fd {
    int fd = -1;
    // Closes the socket on each return path of a query; -1 means that none was opened.
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

uint32_t ReadWord(const uint8_t* p) {
    // Network byte order: the bytes 0, 0, 1, 2 give 258. Widening to uint32_t comes before the
    // shift, since a byte promoted to int could overflow when shifted by 24.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void WriteWord(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// An NTP timestamp (seconds, fraction) as milliseconds since 1970. The seconds wrap in 2036: a
// value with the top bit clear belongs to the next era (RFC 4330), so times from 1968 to 2104 come
// out right.
uint64_t ToUnixMillis(uint32_t seconds, uint32_t fraction) {
    uint64_t s = seconds;
    // Seconds 0 thus count as 4294967296, which comes out as 2085978496000 ms, the moment of the
    // wrap.
    if ((s & 0x80000000u) == 0) s += uint64_t{1} << 32;
    // The fraction counts units of 1/2^32 second: 0x80000000 * 1000 >> 32 is 500 ms. The product
    // needs 64 bits.
    return s * 1000 + ((uint64_t{fraction} * 1000) >> 32) - kNtpToUnixMillis;
}

}  // namespace

NtpManager::Settings NtpManager::DefaultSettings() {
    Settings s;
    s.servers = {"0.pool.ntp.org",
                 "1.pool.ntp.org",
                 "2.pool.ntp.org",
                 "3.pool.ntp.org",
                 "asia.pool.ntp.org",
                 "europe.pool.ntp.org",
                 "north-america.pool.ntp.org",
                 "time.nist.gov"};
    return s;
}

void NtpManager::SetSettings(Settings settings) {
    SettingsStore& store = Store();
    platform::MutexLock lock(store.mutex);
    store.settings = std::move(settings);
}

NtpManager::Settings NtpManager::GetSettings() {
    SettingsStore& store = Store();
    platform::MutexLock lock(store.mutex);
    return store.settings ? *store.settings : DefaultSettings();
}

NtpManager& NtpManager::GetInstance() {
    static ::platform::NoDestructor<NtpManager> instance;  // never destroyed
    return *instance;
}

void NtpManager::SetSyncedOffset(int64_t offset_ms) {
    // The offset is written before the flag, and the flag with release order, so a thread that
    // reads the flag as true with acquire order also sees this offset.
    offset_ms_.store(offset_ms, std::memory_order_relaxed);
    synced_.store(true, std::memory_order_release);
}

void NtpManager::StartSync() {
    platform::MutexLock lock(lock_);
    if (thread_started_) return;
    // Set under the lock before the thread exists, so concurrent calls start just one.
    thread_started_ = true;
    // The detached thread keeps using this object, which works because the instance from
    // GetInstance is never destroyed.
    std::thread([this] { SyncBody(); }).detach();
}

void NtpManager::SyncBody() {
    avbase::util::SetThreadName("BaseService-Ntp");
    uint64_t server_times[2] = {0, 0};
    uint64_t local_times[2] = {0, 0};
    int64_t offset = 0;
    // When no server gives a usable answer, nothing is published and the synced flag is left as it
    // was.
    if (!RequestNtp(server_times, local_times, offset)) return;
    SetSyncedOffset(offset);
}

bool NtpManager::RequestNtp(uint64_t server_times[2], uint64_t local_times[2], int64_t& offset) {
    // The loop's reference to a member of the returned temporary keeps that whole copy alive, so
    // SetSettings can replace the stored list meanwhile.
    for (const std::string& host : GetSettings().servers) {
        if (RequestNtpServerTime(host, server_times, local_times, offset)) {
            AVBASE_SYSLOG("RequestNtp host: %s, success: %lld", host.c_str(),
                          static_cast<long long>(offset));
            return true;
        }
    }
    return false;
}

std::string NtpManager::ParseHost(const std::string& host) {
    addrinfo hints{};
    // IPv4 only, to match the socket and the sockaddr_in of the query. The stream type merely
    // keeps the resolver from listing an address once per socket type; the address serves UDP as
    // well.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return {};
    std::string ip;
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) ip = text;
        // The first IPv4 address is the one used; later ones are not tried.
        break;
    }
    freeaddrinfo(result);
    return ip;
}

bool NtpManager::RequestNtpServerTime(const std::string& host, uint64_t server_times[2],
                                      uint64_t local_times[2], int64_t& offset) {
    // Read anew for each server, so a changed port or time-out applies from the next server on,
    // while the server list stays the one RequestNtp copied.
    const Settings settings = GetSettings();
    const std::string ip = ParseHost(host);
    // An empty text means the look-up failed; the other two addresses would lead back to the
    // device itself.
    if (ip.empty() || ip == "127.0.0.1" || ip == "0.0.0.0") {
        AVBASE_SYSLOG("ParseHost %s Got ip = %s, is invalid ntp ip, so ignore", host.c_str(),
                      ip.c_str());
        return false;
    }
    Fd sock;
    sock.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock.fd < 0) {
        AVBASE_SYSLOG("RequestNtpServerTime Failed to create socket");
        return false;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(settings.port);
    inet_pton(AF_INET, ip.c_str(), &server.sin_addr);

    // Client request (version 3, mode 3). Its transmit timestamp, echoed by the server as the
    // origin timestamp, ties the reply to this request: the device's seconds and random fraction
    // bits.
    uint8_t packet[kPacketSize] = {};
    // Version 3 in bits 3 to 5 and mode 3 in the low three bits: 3 * 8 + 3 = 27 = 0x1B.
    packet[0] = 0x1B;
    const uint64_t t1 = static_cast<uint64_t>(avbase::util::CurrentTimeMillis(0));
    uint32_t nonce = 0;
    if (getrandom(&nonce, sizeof(nonce), 0) != static_cast<ssize_t>(sizeof(nonce))) {
        // If getrandom fails or gives too few bytes, the low 32 bits of the steady clock are used,
        // which vary with time.
        nonce = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    // The cast keeps the low 32 bits, so the value wraps in 2036. That does no harm here, as the
    // echo is compared byte for byte and t1 keeps the full time.
    WriteWord(packet + 40, static_cast<uint32_t>((t1 + kNtpToUnixMillis) / 1000));
    WriteWord(packet + 44, nonce);
    uint8_t origin[8];
    std::memcpy(origin, packet + 40, 8);

    if (sendto(sock.fd, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr*>(&server),
               sizeof(server)) != static_cast<ssize_t>(sizeof(packet))) {
        AVBASE_SYSLOG("RequestNtpServerTime Failed to send data: %s; ip: %s", std::strerror(errno),
                      ip.c_str());
        return false;
    }

    // Fixed once before the loop, so packets that are skipped cannot prolong the wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(settings.receive_timeout_s);
    uint8_t reply[128];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{sock.fd, POLLIN, 0};
        // The test of left must come first: poll takes a negative time-out as waiting without
        // limit.
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) {
            AVBASE_SYSLOG("RequestNtpServerTime Failed to receive data");
            return false;
        }
        sockaddr_in from{};
        socklen_t from_len = sizeof(from);
        const ssize_t n = recvfrom(sock.fd, reply, sizeof(reply), 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            AVBASE_SYSLOG("RequestNtpServerTime Failed to receive data");
            return false;
        }
        // A UDP socket that is not connected accepts datagrams from any sender, hence the check of
        // address and port. The length is tested before the echo in bytes 24 to 31, so that memcmp
        // reads only bytes that were received.
        if (from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port ||
            n < static_cast<ssize_t>(kPacketSize) || std::memcmp(reply + 24, origin, 8) != 0) {
            continue;  // not the answer to this request: keep waiting for it
        }
        // Mode 4 marks a server's answer, and strata 1 to 15 a synchronised server. Unlike a stray
        // packet, a matching reply refused here ends the query, and RequestNtp moves on to the
        // next server.
        const int mode = reply[0] & 7;
        const int stratum = reply[1];
        // A server that never filled in its receive or transmit time has no time to give.
        if (mode != 4 || stratum < 1 || stratum > 15 || ReadWord(reply + 32) == 0 ||
            ReadWord(reply + 40) == 0) {
            AVBASE_SYSLOG("RequestNtpServerTime rejected reply from %s [mode: %d, stratum: %d]",
                          ip.c_str(), mode, stratum);
            return false;
        }
        break;
    }

    const uint32_t s2 = ReadWord(reply + 32), f2 = ReadWord(reply + 36);
    const uint32_t s3 = ReadWord(reply + 40), f3 = ReadWord(reply + 44);
    const uint64_t t2 = ToUnixMillis(s2, f2);
    const uint64_t t3 = ToUnixMillis(s3, f3);
    const uint64_t t4 = static_cast<uint64_t>(avbase::util::CurrentTimeMillis(0));
    // The mean of both differences cancels the travel time if it is equal each way: t1 1000, t2
    // 1520, t3 1530, t4 1050 give (520 + 480) / 2 = 500, so the server is 500 ms ahead. The signed
    // casts matter because either difference is negative when the device's clock runs ahead.
    offset = ((static_cast<int64_t>(t2) - static_cast<int64_t>(t1)) +
              (static_cast<int64_t>(t3) - static_cast<int64_t>(t4))) /
             2;
    // The caller's arrays are filled only after a reply was accepted; a failed query leaves them
    // untouched.
    server_times[0] = t2;
    server_times[1] = t3;
    local_times[0] = t1;
    local_times[1] = t4;
    auto b = [&reply](int i) { return static_cast<int>(reply[i]); };
    AVBASE_SYSLOG(
        "RequestNtpServerTime receive data [t1: %llu, t2: %llu [s2: %llu (%d, %d, %d, "
        "%d), f2: %llu (%d, %d, %d, %d)], t3: %llu [s3: %llu (%d, %d, %d, %d), f3: %llu "
        "(%d, %d, %d, %d)], t4: %llu, offset: %lld]",
        static_cast<unsigned long long>(t1), static_cast<unsigned long long>(t2),
        static_cast<unsigned long long>(s2), b(32), b(33), b(34), b(35),
        static_cast<unsigned long long>(f2), b(36), b(37), b(38), b(39),
        static_cast<unsigned long long>(t3), static_cast<unsigned long long>(s3), b(40), b(41),
        b(42), b(43), static_cast<unsigned long long>(f3), b(44), b(45), b(46), b(47),
        static_cast<unsigned long long>(t4), static_cast<long long>(offset));
    return true;
}

}  // namespace umb_stat
