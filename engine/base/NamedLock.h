#pragma once
// An in-process lock addressed by name. Every live NamedLock of one name shares one mutex; an
// exclusive lock (mode != 0) is refused while any other object holds the name, a shared one
// (mode 0) never is. TryLock never waits for a holder; the lock is released only when the
// object that holds it is destroyed. The logger names its session folders' "lockfile" this way.
// Objects may be used from any thread, one thread at a time per object.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace avbase::util {

class NamedLock {
  public:
    NamedLock(std::string name, uint32_t mode);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Takes the lock; true on success or when this object already holds it (re-entrant).
    // On refusal sets *held_elsewhere (when given) and returns false.
    bool TryLock(bool* held_elsewhere = nullptr);

    const std::string& name() const { return name_; }
    bool held() const { return hold_count_ != 0; }

  private:
    std::string name_;
    uint32_t mode_;
    std::shared_ptr<std::mutex> name_mutex_;
    uint64_t hold_count_ = 0;  // guarded by *name_mutex_
};

}  // namespace avbase::util
