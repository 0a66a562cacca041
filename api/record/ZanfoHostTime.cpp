/*
 * Serves ticks from one process-wide slot, which holds an optional source and its timebase behind
 * a mutex, and falls back to the steady clock while the slot has no source. Conversions use the
 * timebase kept in the slot, so the source is not asked for it again. Elapsed time is subtracted
 * in ticks and then scaled.
 */
#include "api/record/ZanfoHostTime.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

namespace zanfo {
namespace host_time_detail {

struct InstalledSource {
    std::mutex mutex;
    std::shared_ptr<ZanfoHostTimeSource> source;
    ZanfoHostTimebase timebase;
};

InstalledSource& Installed() {
    static InstalledSource installed;
    return installed;
}

uint64_t MonotonicNanoseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

ZanfoHostTimebase Sanitized(ZanfoHostTimebase timebase) {
    if (timebase.numer == 0) timebase.numer = 1;
    // A zero denominator would make ticksToNanoseconds divide by zero.
    if (timebase.denom == 0) timebase.denom = 1;
    return timebase;
}

}  // namespace host_time_detail

uint64_t ZanfoHostTime::now() {
    auto& installed = host_time_detail::Installed();
    std::shared_ptr<ZanfoHostTimeSource> source;
    {
        std::lock_guard<std::mutex> lock(installed.mutex);
        // The copied pointer keeps the source alive once the lock is dropped, even if another
        // thread replaces it before now() is called on it.
        source = installed.source;
    }
    return source ? source->now() : host_time_detail::MonotonicNanoseconds();
}

ZanfoHostTimebase ZanfoHostTime::timebase() {
    auto& installed = host_time_detail::Installed();
    std::lock_guard<std::mutex> lock(installed.mutex);
    return installed.timebase;
}

uint64_t ZanfoHostTime::ticksToNanoseconds(uint64_t ticks) {
    const ZanfoHostTimebase base = timebase();
    // A 64-bit by 32-bit product fits in 128 bits, so multiplying first cannot overflow: 24 ticks
    // at 125/3 give 3000 / 3 = 1000 ns.
    const unsigned __int128 ns = static_cast<unsigned __int128>(ticks) * base.numer / base.denom;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    return ns > kMax ? kMax : static_cast<uint64_t>(ns);
}

uint64_t ZanfoHostTime::millisecondsSince(uint64_t begin) {
    const uint64_t current = now();
    if (current <= begin) return 0;
    return ticksToNanoseconds(current - begin) / 1'000'000u;
}

std::shared_ptr<ZanfoHostTimeSource> ZanfoHostTime::setSource(
    std::shared_ptr<ZanfoHostTimeSource> source) {
    // The source is queried before the mutex is taken, so its timebase() does not run under the
    // lock.
    const ZanfoHostTimebase base =
        source ? host_time_detail::Sanitized(source->timebase()) : ZanfoHostTimebase{};
    auto& installed = host_time_detail::Installed();
    std::lock_guard<std::mutex> lock(installed.mutex);
    installed.timebase = base;
    return std::exchange(installed.source, std::move(source));
}

}  // namespace zanfo
