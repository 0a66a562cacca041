/*
 * Keeps the newest error lines in a circle of strings, addressed by the slot of the oldest line
 * and a count. Adding waits for the lock, while both dumps give up if it is taken; a dump that
 * runs empties the ring by resetting the two numbers, leaving the strings for reuse.
 */
#include "engine/core/log/LogRing.h"

#include <unistd.h>

#include <cerrno>

#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace umb_logger {

LogRing& LogRing::Instance() {
    static ::platform::NoDestructor<LogRing>
        ring;  // never destroyed: a crash at exit may still dump it
    return *ring;
}

void LogRing::Add(const LogMessage& line) {
    // Sensitive lines stay out: the ring ends up in uploaded crash reports.
    if (line.level <= kLevelSensitive || line.level < level_ || !IsValidModule(line.module)) return;
    std::string scratch;  // used only for lines built without their joined text
    // Joined before the lock is taken, to keep the locked part short.
    const std::string_view joined = line.Joined(scratch);
    const char* module = ModuleName(line.module);
    platform::MutexLock lock(mutex_);
    if (!enabled_ || capacity_ == 0) return;
    if (slots_.empty()) slots_.resize(static_cast<size_t>(capacity_));
    size_t slot;
    if (count_ < slots_.size()) {
        slot = (oldest_ + count_) % slots_.size();
        ++count_;
    } else {  // full: the newest line takes the oldest one's slot
        // With 1000 slots full and oldest_ at 0, the next line overwrites slot 0 and oldest_
        // becomes 1; count_ stays at 1000.
        slot = oldest_;
        oldest_ = (oldest_ + 1) % slots_.size();
    }
    std::string& text = slots_[slot];
    text.assign(1, '[');
    text += module;
    text += ']';
    text += joined;
}

void LogRing::DumpTo(std::ostream& out) {
    if (!mutex_.try_lock()) return;
    platform::MutexLock lock(mutex_, std::adopt_lock);
    if (!enabled_) return;
    // An empty ring skips the body, so the remainder is never taken by zero before the slots
    // exist.
    for (size_t i = 0; i < count_; ++i) out << slots_[(oldest_ + i) % slots_.size()] << '\n';
    oldest_ = 0;
    count_ = 0;
}

namespace {

bool LogRingWriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // write may take only part: if 60 of 100 bytes went out, the next round sends the
        // remaining 40.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool LogRing::DumpToFd(int fd, std::string_view header) {
    if (!mutex_.try_lock()) return false;
    platform::MutexLock lock(mutex_, std::adopt_lock);
    if (!enabled_ || count_ == 0) return false;
    bool ok = LogRingWriteAll(fd, header.data(), header.size());
    for (size_t i = 0; ok && i < count_; ++i) {
        const std::string& line = slots_[(oldest_ + i) % slots_.size()];
        ok = LogRingWriteAll(fd, line.data(), line.size()) && LogRingWriteAll(fd, "\n", 1);
    }
    oldest_ = 0;
    count_ = 0;
    // True tells that a dump was attempted; a failed write only stops the remaining lines, and the
    // ring is emptied all the same.
    return true;
}

size_t LogRing::size() const {
    platform::MutexLock lock(mutex_);
    return count_;
}

void LogRing::Clear() {
    platform::MutexLock lock(mutex_);
    oldest_ = 0;
    count_ = 0;
}

void LogRing::HoldLockForTesting(const std::function<void()>& while_held) {
    platform::MutexLock lock(mutex_);
    // The callback must not call Add, size or Clear on this thread, as they would wait for the
    // lock held here.
    while_held();
}

}  // namespace umb_logger
