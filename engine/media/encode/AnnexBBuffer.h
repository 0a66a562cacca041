#pragma once
// AnnexBBuffer: the growable byte array that an encoder keeps for its Annex B output and reuses
// frame after frame. Growing with headroom takes max(capacity * 1.5, n); the bytes already
// written are kept. Ownership: one owner (the encoder). Thread contract: one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zerivo::nerbo {

class AnnexBBuffer {
  public:
    // Makes room for at least n bytes; false (nothing changed) when memory cannot be had.
    bool EnsureCapacity(uint64_t n, bool headroom = true);
    // Appends bytes, growing with headroom; false when memory cannot be had.
    bool Append(const uint8_t* bytes, size_t count);
    void Clear() { size = 0; }

    const uint8_t* Data() const { return data.get(); }

    uint64_t size = 0;
    uint64_t capacity = 0;
    std::unique_ptr<uint8_t[]> data;
};

}  // namespace zerivo::nerbo
