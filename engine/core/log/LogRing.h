#pragma once
// The ring of recent error lines that crash reports include: the newest 1000 lines of level 5
// ("E") and above of all modules, each stored as "[" module name "][" local time "]" + body.
// Sensitive lines (level 0) never enter it, whatever the ring level. The lines live in 1000
// reused slots, so a full ring stores a line without allocating. Process-wide, created on
// first use, never destroyed. Add may be called from any thread; DumpTo only try-locks, so a
// crash that happens while a thread holds the ring lock dumps nothing instead of blocking.

#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/log/LogTypes.h"
#include "platform/Mutex.h"
#include "platform/NoDestructor.h"

namespace umb_logger {

class LogRing {
  public:
    static constexpr uint64_t kCapacity = 1000;
    static constexpr int32_t kRingLevel = kLevelError;

    static LogRing& Instance();

    void Add(const LogMessage& line);
    // Writes every line followed by "\n", oldest first, and empties the ring; writes nothing
    // when the ring is busy or disabled.
    void DumpTo(std::ostream& out);
    // The same for a fault handler: when the ring holds lines and its lock is free, writes
    // `header` and the lines to `fd` with write(2), empties the ring and returns true. Takes the
    // lock only by try_lock and allocates nothing.
    bool DumpToFd(int fd, std::string_view header);

    size_t size() const;
    // Empties the ring. For tests.
    void Clear();
    // Runs `while_held` with the ring's lock taken. For tests.
    void HoldLockForTesting(const std::function<void()>& while_held);

  private:
    LogRing() = default;
    friend class ::platform::NoDestructor<LogRing>;

    mutable platform::Mutex mutex_;
    const uint64_t capacity_ = kCapacity;
    std::vector<std::string> slots_ GUARDED_BY(mutex_);  // capacity_ slots once the first line came
    size_t oldest_ GUARDED_BY(mutex_) = 0;               // slot of the oldest line
    size_t count_ GUARDED_BY(mutex_) = 0;
    const bool enabled_ = true;
    const int32_t level_ = kRingLevel;
};

}  // namespace umb_logger
