#pragma once
// VideoEncodeParam: the transcoder's block of encoder parameters, 18 int32 values by index (the
// report id takes indices 14 and 15, low word first). The defaults are those the transcoder
// starts from; TesqoH264Encoder turns the block into the encoder plugin's configuration.
// Plain value; any thread.

#include <array>
#include <cstddef>
#include <cstdint>

namespace Ob {

enum VideoEncodeParamIndex : size_t {
    kEncChoice = 0,  // 0..3; 1 the software encoder only
    kEncWidth = 1,
    kEncHeight = 2,
    kEncFormat = 3,   // input pixel format code
    kEncFeature = 4,  // feature strategy
    kEncQuality = 5,  // quality level
    kEncGop = 6,      // frames between key frames
    kEncBps = 7,      // kbit/s; 0 derives it from the quality
    kEncFps = 8,      // frames per second
    kEncCrf = 11,     // 0 derives it from the quality
    kEncColorSpace = 12,
    kEncColorRange = 13,
    kEncReportIdLow = 14,
    kEncReportIdHigh = 15,
    kEncBitrateMode = 16,  // 2: maximum bit rate = average
};

struct VideoEncodeParam {
    static constexpr size_t kCount = 18;

    std::array<int32_t, kCount> values{0, 0, 0,  5, 0, 1,  100, 1000, 25,
                                       1, 0, 23, 0, 0, -1, -1,  -1,   -1};

    int32_t& operator[](size_t index) { return values[index]; }
    int32_t operator[](size_t index) const { return values[index]; }

    int64_t ReportId() const {
        return int64_t(uint64_t(uint32_t(values[kEncReportIdHigh])) << 32 |
                       uint64_t(uint32_t(values[kEncReportIdLow])));
    }
    void SetReportId(int64_t id) {
        values[kEncReportIdLow] = int32_t(uint32_t(uint64_t(id)));
        values[kEncReportIdHigh] = int32_t(uint32_t(uint64_t(id) >> 32));
    }
};

}  // namespace Ob
