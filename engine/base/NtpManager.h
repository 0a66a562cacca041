#pragma once
// The offset between network time and the device clock, learned at most once per process with a
// simple SNTP exchange on a detached thread ("BaseService-Ntp").
//
// StartSync starts the exchange once; the servers of the settings are tried in order until one
// answers, and a failed synchronisation is not retried. A reply counts only when it comes from the
// server asked (address and port), is at least 48 bytes long, is a server reply (mode 4) of a
// synchronised server (stratum 1 to 15) and echoes the request's transmit timestamp as its origin
// timestamp; other datagrams are ignored while the wait lasts.
//
// Readers of the offset take no lock: the offset is written before the synced flag. Settings may be
// changed from any thread; they apply to exchanges that start afterwards. Lines go to the system
// log.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/NoDestructor.h"

namespace umb_stat {

class NtpManager {
  public:
    struct Settings {
        std::vector<std::string> servers;  // host names or dotted addresses, tried in order
        uint16_t port = 123;
        int receive_timeout_s = 5;  // per server
    };
    static Settings DefaultSettings();
    static void SetSettings(Settings settings);
    static Settings GetSettings();

    static NtpManager& GetInstance();

    // Starts the synchronisation thread once per process; returns at once.
    void StartSync();

    bool IsSynced() const { return synced_.load(std::memory_order_acquire); }
    // Network time minus device time in milliseconds; 0 until a synchronisation succeeded.
    int64_t GetTimeOffset() const { return offset_ms_.load(std::memory_order_relaxed); }

    // Records a learned offset (the synchronisation itself stores through this).
    void SetSyncedOffset(int64_t offset_ms);

    // Tries the servers in order; on the first success fills the server times {t2, t3}, the local
    // times {t1, t4} (milliseconds since 1970) and the offset, and returns true.
    static bool RequestNtp(uint64_t server_times[2], uint64_t local_times[2], int64_t& offset);
    // One exchange with one server. A host resolving to nothing, 127.0.0.1 or 0.0.0.0 is skipped.
    static bool RequestNtpServerTime(const std::string& host, uint64_t server_times[2],
                                     uint64_t local_times[2], int64_t& offset);
    // The first IPv4 address of the host in dotted form; empty when it has none.
    static std::string ParseHost(const std::string& host);

  private:
    NtpManager() = default;
    friend class ::platform::NoDestructor<NtpManager>;
    void SyncBody();

    platform::Mutex lock_;
    bool thread_started_ GUARDED_BY(lock_) = false;
    std::atomic<bool> synced_{false};
    std::atomic<int64_t> offset_ms_{0};
};

}  // namespace umb_stat
