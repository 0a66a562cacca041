#pragma once
// The offset between network time and the device clock, learned at most once per process.
// Readers take no lock: the offset is written before the synced flag.

#include <atomic>
#include <cstdint>

namespace umb_stat {

class NtpManager {
public:
    static NtpManager& GetInstance();

    bool IsSynced() const { return synced_.load(std::memory_order_acquire); }
    // Network time minus device time in milliseconds; 0 until a synchronisation succeeded.
    int64_t GetTimeOffset() const { return offset_ms_.load(std::memory_order_relaxed); }

    // Records a learned offset (the synchronisation itself stores through this).
    void SetSyncedOffset(int64_t offset_ms);

private:
    NtpManager() = default;
    std::atomic<bool> synced_{false};
    std::atomic<int64_t> offset_ms_{0};
};

}  // namespace umb_stat
