#pragma once
// Test helpers for the virtual camera: a stepped run that collects every frame's capture time and
// tightly packed pixels, and the hash column of an ffmpeg framemd5 listing.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/VirtualCamera.h"

namespace platform::camera_testing {

inline constexpr int64_t kStartUs = 1700000000123456;
inline constexpr int64_t kStepUs = 10000;

struct SteppedCapture {
    std::vector<int64_t> stamps;  // presentation times, µs
    std::vector<uint8_t> raw;     // the frames' planes without row padding, one after another
    bool shapes_ok = true;        // every frame had the configured size, format and duration
    uint64_t delivered = 0;
    uint64_t dropped = 0;
    int32_t status = -1;  // Configure's, then Start's when that fails
};

// Configures a stepped camera on a clock starting at kStartUs and runs `steps` steps of kStepUs,
// delivering what is due before each step.
SteppedCapture RunSteppedCamera(VirtualCameraConfig config, int steps);

// The picture's bytes without row padding, appended to `out`.
void AppendTight(const PixelBuffer& image, std::vector<uint8_t>* out);

// The hash column of an ffmpeg framemd5 listing.
std::vector<std::string> FrameHashes(const std::string& listing);

}  // namespace platform::camera_testing
