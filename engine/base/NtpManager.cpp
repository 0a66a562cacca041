#include "engine/base/NtpManager.h"

namespace umb_stat {

NtpManager& NtpManager::GetInstance() {
    static NtpManager* instance = new NtpManager();  // never destroyed
    return *instance;
}

void NtpManager::SetSyncedOffset(int64_t offset_ms) {
    offset_ms_.store(offset_ms, std::memory_order_relaxed);
    synced_.store(true, std::memory_order_release);
}

}  // namespace umb_stat
