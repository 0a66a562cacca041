/*
 * Turns a numeric recorder state into a fixed English word, returned as a string literal that
 * callers must not free.
 */
#include "api/record/ZanfoRecorderState.h"

namespace zanfo {

const char* ZanfoRecorderStateName(uint64_t state) {
    switch (state) {
        case ZanfoRecorderStateIdle:
            return "Idle";
        case ZanfoRecorderStateStarting:
            return "Starting";
        case ZanfoRecorderStateRecording:
            return "Recording";
        case ZanfoRecorderStateStopping:
            return "Stopping";
        case ZanfoRecorderStateStopped:
            return "Stopped";
        case ZanfoRecorderStateFailed:
            return "Failed";
        // The parameter is a plain integer, so a value outside the enum, such as 6, ends here.
        default:
            return "Unknown";
    }
}

}  // namespace zanfo
