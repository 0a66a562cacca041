#pragma once
// The process-wide registry of persisted record pairs: every common-parameter source of one
// (business type, cache folder) pair shares one ImmutableData and one MutableData. The pair is
// made (and its files read) by the first Acquire and destroyed with the Release that brings its
// user count to 0, after its pending delayed save has been cancelled.
//
// Thread contract: any thread; Acquire and Release are serialised by the registry mutex, which is
// held while records are made (their first file reads) and while a released pair's tasks are
// cancelled (up to 5000 ms).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/Mutex.h"
#include "telemetry/stat/ImmutableData.h"
#include "telemetry/stat/MutableData.h"

namespace umb_stat {

class PersistentDataRegistry {
  public:
    // Hands out the pair of (businessType, cacheDir), making it when needed. With an empty
    // business type nothing is made and the out handles are left as they are.
    static void Acquire(const std::string& businessType, const std::string& cacheDir,
                        std::shared_ptr<ImmutableData>* immutable,
                        std::shared_ptr<MutableData>* mutable_data);
    // One user less; the last one drops the registry's handles.
    static void Release(const std::string& businessType, const std::string& cacheDir);
    // The user count of a pair; 0 when none is registered. For tests.
    static int32_t UserCount(const std::string& businessType, const std::string& cacheDir);

  private:
    struct Entry {
        std::shared_ptr<ImmutableData> immutable;
        std::shared_ptr<MutableData> mutable_data;
        uint32_t number = 0;
        int32_t users = 0;
    };
    static PersistentDataRegistry& Instance();

    platform::Mutex mutex_;
    // Keyed by the pair itself, so no two pairs can share a key.
    std::map<std::pair<std::string, std::string>, Entry> entries_ GUARDED_BY(mutex_);
    uint32_t next_number_ GUARDED_BY(mutex_) = 0;
};

}  // namespace umb_stat
