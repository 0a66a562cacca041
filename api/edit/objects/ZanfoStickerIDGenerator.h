#pragma once
// The process-wide identifiers of stickers and public effect objects: one counter that starts at
// 65536 (0x10000) and only grows. Stickers keep the low 32 bits; effects take the value as their
// id. Safe from any thread (the counter is atomic).

#include <cstdint>

namespace zanfo {

class ZanfoStickerIDGenerator {
  public:
    static constexpr uint64_t kInitialId = 0x10000;
    // Adds 1 and answers the new value; the first call of a process answers 65537.
    static uint64_t GenerateNextId();
    // The last identifier handed out, or 65536 before the first.
    static uint64_t CurrentId();
};

}  // namespace zanfo
