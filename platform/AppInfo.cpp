/*
 * Keeps one process-wide string map that the AppInfo methods reach through TheStore() and touch
 * only under its mutex, so a reader never sees Assign's replacement half done.
 */
#include "platform/AppInfo.h"

#include <mutex>

#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace platform {
namespace {
struct Store {
    platform::Mutex mutex;
    // The transparent comparator lets Get() search with a string_view without building a string.
    std::map<std::string, std::string, std::less<>> entries GUARDED_BY(mutex);
};
Store& TheStore() {
    static NoDestructor<Store> store;  // never destroyed: readers may run during exit
    return *store;
}
}  // namespace

void AppInfo::Set(std::string_view key, std::string_view value) {
    Store& s = TheStore();
    platform::MutexLock lock(s.mutex);
    s.entries.insert_or_assign(std::string(key), std::string(value));
}

void AppInfo::Assign(std::map<std::string, std::string> entries) {
    Store& s = TheStore();
    platform::MutexLock lock(s.mutex);
    s.entries.clear();
    // Map keys are const, so they are copied while the values are moved.
    for (auto& [k, v] : entries) s.entries.emplace(k, std::move(v));
}

std::optional<std::string> AppInfo::Get(std::string_view key) {
    Store& s = TheStore();
    platform::MutexLock lock(s.mutex);
    auto it = s.entries.find(key);
    if (it == s.entries.end()) return std::nullopt;
    // Copied under the lock, so later changes cannot affect the caller's text.
    return it->second;
}

void AppInfo::Clear() {
    Store& s = TheStore();
    platform::MutexLock lock(s.mutex);
    s.entries.clear();
}

}  // namespace platform
