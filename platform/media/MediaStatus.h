#pragma once
// Status codes of the media stand-ins (pixel buffers, their pools, the GL texture cache and the
// virtual camera).
// 0 is success; failures are negative. The values are fixed so that callers may log and compare
// them; new codes are added at the end of their group.

#include <cstdint>

namespace platform {

enum MediaStatus : int32_t {
    kMediaOk = 0,
    kMediaError = -6660,               // unspecified failure
    kMediaInvalidArgument = -6661,     // a null object, a bad size or an index out of range
    kMediaAllocationFailed = -6662,    // memory could not be had
    kMediaUnsupported = -6663,         // the operation does not apply to this format or object
    kMediaCannotOpen = -6664,          // a media file is missing, unreadable or has no picture
    kMediaInvalidPixelFormat = -6680,  // the pixel format is unknown or does not fit the call
    kMediaNotLocked = -6682,           // unlock without a matching lock
    kMediaWouldExceedAllocationThreshold = -6689,  // a pool is at its allocation threshold
    kMediaNoContext = -6690,  // the GL context of a texture cache is gone or not current
    kMediaGLError = -6691,    // GL refused an upload or a read-back
};

}  // namespace platform
