#pragma once
// ZanfoRecordPcmFormat: the sample layout an application names when it pushes PCM, and the facts
// a push needs of it (sample size, planarity, the libavutil sample format). Codes outside 0 to 5
// name no layout: every helper answers 0 / false / none for them.
//
//   code | sample                | layout
//   0    | signed 16-bit integer | interleaved (the recorder's inner layout)
//   1    | signed 32-bit integer | interleaved
//   2    | 32-bit float          | interleaved
//   3    | signed 16-bit integer | planar (one buffer per channel)
//   4    | signed 32-bit integer | planar
//   5    | 32-bit float          | planar

#include <cstdint>

namespace zanfo {

enum ZanfoRecordPcmFormat : int64_t {
    ZanfoRecordPcmFormatS16 = 0,
    ZanfoRecordPcmFormatS32 = 1,
    ZanfoRecordPcmFormatFloat = 2,
    ZanfoRecordPcmFormatS16Planar = 3,
    ZanfoRecordPcmFormatS32Planar = 4,
    ZanfoRecordPcmFormatFloatPlanar = 5,
};

// 0 to 5.
bool ZanfoRecordPcmFormatIsValid(int64_t code);
// 2 or 4; 0 for an unknown code.
uint32_t ZanfoRecordPcmFormatBytesPerSample(int64_t code);
// Codes 3 to 5.
bool ZanfoRecordPcmFormatIsPlanar(int64_t code);
// The libavutil AVSampleFormat of the layout; -1 (AV_SAMPLE_FMT_NONE) for an unknown code.
int32_t ZanfoRecordPcmFormatToAVSampleFormat(int64_t code);
// The TesqoNativeAudioSourceInfo format of the layout's sample type (3 int 16, 4 int 32,
// 1 float 32); 0 for an unknown code.
uint64_t ZanfoRecordPcmFormatToInfoFormat(int64_t code);

}  // namespace zanfo
