#pragma once
// MediaFilterParam: the configuration of every media filter (video: crop, output size, fill
// colour, crop mode; audio: input and output formats) and its callback. Plain value; copied by
// the filters' Init. The callback is not owned.

#include <cstdint>

namespace Ob {

class IMediaFilterCallback;

struct MediaFilterParam {
    // Video: crop rectangle in displayed (rotated) picture coordinates.
    int32_t cropX = 0;
    int32_t cropY = 0;
    int32_t cropWidth = 0;
    int32_t cropHeight = 0;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    int32_t fillColor = 0;  // 0xRRGGBB
    int32_t cropMode = 0;   // 0 the whole picture fitted inside; else the crop rectangle stretched
    IMediaFilterCallback* callback = nullptr;
    // Audio.
    int32_t inSampleRate = 44100;
    int32_t inChannels = 1;
    int32_t inSampleFormat = -1;  // the engine's sound format number
    int32_t inCodec = 1000;       // the engine's codec id
    int32_t outSampleRate = 0;
    int32_t outChannels = 0;
    int32_t outSampleFormat = -1;
};

}  // namespace Ob
