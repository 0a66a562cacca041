#pragma once
// The in-memory identifiers of the project model (tracks, effects, clips): one counter for the
// whole process that starts at 131072 (0x20000) and only grows, so identifiers are unique across
// projects and loads. They are never saved. Safe from any thread (the counter is atomic).

#include <cstdint>

namespace zanfo {

class KTPIDGenerator {
  public:
    static constexpr uint64_t kInitialId = 0x20000;
    // Adds 1 and answers the new value; the first call of a process answers 131073.
    static uint64_t GenerateNextId();
    // The last identifier handed out, or 131072 before the first.
    static uint64_t CurrentId();
};

}  // namespace zanfo
