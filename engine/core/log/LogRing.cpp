#include "engine/core/log/LogRing.h"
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
    std::string text;
    text.reserve(line.local_time.size() + line.body.size() + 16);
    text += '[';
    text += ModuleName(line.module);
    text += "][";
    text += line.local_time;
    text += ']';
    text += line.body;
    platform::MutexLock lock(mutex_);
    if (!enabled_ || capacity_ == 0) return;
    lines_.push_back(std::move(text));
    while (lines_.size() > capacity_) lines_.pop_front();
}

void LogRing::DumpTo(std::ostream& out) {
    if (!mutex_.try_lock()) return;
    platform::MutexLock lock(mutex_, std::adopt_lock);
    if (!enabled_) return;
    for (const std::string& line : lines_) out << line << '\n';
    lines_.clear();
}

size_t LogRing::size() const {
    platform::MutexLock lock(mutex_);
    return lines_.size();
}

void LogRing::Clear() {
    platform::MutexLock lock(mutex_);
    lines_.clear();
}

}  // namespace umb_logger
