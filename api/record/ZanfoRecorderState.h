#pragma once
// ZanfoRecorderState: the multi-source recorder's states. Which changes between them are allowed
// is the recorder's own rule; readers see the value through the recorder's `state` (stored
// atomically, readable from any thread).

#include <cstdint>

namespace zanfo {

enum ZanfoRecorderState : uint64_t {
    ZanfoRecorderStateIdle = 0,       // no part recorded, none being recorded
    ZanfoRecorderStateStarting = 1,   // a part waits for the configuration to be ready
    ZanfoRecorderStateRecording = 2,  // a part is being recorded
    ZanfoRecorderStateStopping = 3,   // the engine is finishing the current part
    ZanfoRecorderStateStopped = 4,    // stopped, at least one part recorded
    ZanfoRecorderStateFailed = 5,     // the engine reported an error
};

// "Idle", "Starting", ... ; "Unknown" for other values.
const char* ZanfoRecorderStateName(uint64_t state);

}  // namespace zanfo
