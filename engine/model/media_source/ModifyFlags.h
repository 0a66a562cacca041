#pragma once
// ModifyFlags: the modify mask of a source controller. Setters on the application's thread set
// bits, the recorder reads and clears them on its own thread: the mask is atomic and every
// change is one fetch_or / fetch_and, so no bit set by one side is lost to the other's clear.
// handleModifyFlag clears only the bits it handled.

#include <atomic>
#include <cstdint>
#include <functional>

namespace zerivo::nerbo::media_source {

class ModifyFlags {
  public:
    ModifyFlags() = default;
    ModifyFlags(const ModifyFlags&) = delete;
    ModifyFlags& operator=(const ModifyFlags&) = delete;
    virtual ~ModifyFlags();

    // True when every bit of `bits` is set.
    bool hasModifyFlag(uint64_t bits) const { return (mask_.load() & bits) == bits; }
    void setModifyFlag(uint64_t bits, bool on);
    // When every bit of `bits` is set: calls `handler(bits)`, then clears those bits. An empty
    // handler only clears them.
    void handleModifyFlag(uint64_t bits, const std::function<void(uint64_t)>& handler);
    uint64_t getModifyMask() const { return mask_.load(); }

  private:
    std::atomic<uint64_t> mask_{0};
};

}  // namespace zerivo::nerbo::media_source
