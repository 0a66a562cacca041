#pragma once
// Messages of the audio encoder plugin. The two event messages carry fixed class ids (5001, 5002)
// instead of ids from a start-up family. Immutable once sent; held by shared pointer.

#include <cstdint>

#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/ReqBase.h"

namespace zerivo::nerbo {

// A state of the encoder: a failure code (negative, or an engine's positive code).
class AudioEncoderPluginStateRsp : public zerivo::PluginMsg {
  public:
    static constexpr uint64_t s_type_id = 5001;
    explicit AudioEncoderPluginStateRsp(int32_t c) : PluginMsg(s_type_id), code(c) {}
    const int32_t code;
};

// Progress of the input (pts + duration of a frame taken) or of the output (of a packet made),
// microseconds.
class AudioEncodeProgressMsg : public zerivo::PluginMsg {
  public:
    static constexpr uint64_t s_type_id = 5002;
    AudioEncodeProgressMsg(bool input, int64_t time_us)
        : PluginMsg(s_type_id), isInput(input), progress(time_us) {}
    const bool isInput;
    const int64_t progress;
};

// The release request of the owner: drain the encoder first when `flush` is set.
struct AudioEncoderPluginUnInitReq : ReqBase {
    explicit AudioEncoderPluginUnInitReq(bool f = false) : flush(f) {}
    bool flush = false;
};

}  // namespace zerivo::nerbo
