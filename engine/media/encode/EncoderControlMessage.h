#pragma once
// EncoderControlMessage: what VideoEncoder::Control receives. The value's meaning depends on the
// kind; kind 100 carries a whole tuning block in the payload (see OpenH264Tuning.h). Shared and
// immutable once sent.

#include <any>
#include <cstdint>
#include <string>

namespace zerivo::nerbo {

enum EncoderControlKind : int32_t {
    kControlQpLimits = 0,            // bits 0-7 min QP, 8-15 max QP, 16 fast QP, 17 option-15 flag
    kControlStandardScreen = 1,      // value 0
    kControlStandardCamera = 2,      // value 0
    kControlTaskQueue = 3,           // payload: the plugin's task queue; ignored by the encoders
    kControlKeyFrameIntervalMs = 8,  // value: milliseconds
    kControlTuning = 100,            // payload: OpenH264Tuning
};

struct EncoderControlMessage {
    int32_t kind = 0;
    int64_t value = 0;
    std::string text;
    std::any payload;
};

}  // namespace zerivo::nerbo
