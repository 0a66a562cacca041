#pragma once
// TranscodeProperty: everything about one transcode that the caller hands to
// ITranscodeV2::Init: the input and output files, the callback, the event report id, the kept
// window and its excluded clips, which streams to transcode, the crop rectangle (in displayed,
// rotated pixels), the output size and fill colour, and the decoder choice. All times in
// microseconds. Init copies the record; the paths need only live for the call, the callback until
// the transcoder has ended.

#include <cstdint>
#include <utility>
#include <vector>

namespace Ob {

class ITranscodeCallback;

struct TranscodeProperty {
    const char* inputPath = nullptr;
    const char* outputPath = nullptr;
    ITranscodeCallback* cb = nullptr;                       // not owned; may be null
    int64_t reportId = -1;                                  // events 8001 and 8005; negative: none
    std::vector<std::pair<int64_t, int64_t>> excludeClips;  // (start, end), any order
    bool needa = false;
    bool needv = false;
    int64_t startT = 0;
    int64_t endT = 0;      // 0: the end of the input
    int32_t cropMode = 0;  // 0 the whole picture (fitted over the fill colour); else the rectangle
    int32_t crop_x = 0;
    int32_t crop_y = 0;
    int32_t crop_width = 0;
    int32_t crop_height = 0;
    int32_t fillColor = 0;  // 0xRRGGBB
    int32_t output_width = 0;
    int32_t output_height = 0;
    bool useHWDecoder = false;
    bool reserved0 = false;  // not read by the transcoder
    bool reserved1 = false;  // not read by the transcoder
};

}  // namespace Ob
