/*
 * Classifies PCM layout codes and translates them into the sample formats of libavutil and
 * TesqoNativeAudioSourceInfo. The functions are stateless and independent, and take a raw int64_t,
 * so an unchecked code can be passed straight in.
 */
#include "api/record/ZanfoRecordPcmFormat.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "api/record/TesqoNativeAudioSourceInfo.h"

namespace zanfo {

// Relies on the codes being contiguous with S16 first and FloatPlanar last; a code added outside
// that range would be rejected.
bool ZanfoRecordPcmFormatIsValid(int64_t code) {
    return code >= ZanfoRecordPcmFormatS16 && code <= ZanfoRecordPcmFormatFloatPlanar;
}

// Size of one channel's sample, so an interleaved stereo S16 frame takes 2 × 2 = 4 bytes.
uint32_t ZanfoRecordPcmFormatBytesPerSample(int64_t code) {
    switch (code) {
        case ZanfoRecordPcmFormatS16:
        case ZanfoRecordPcmFormatS16Planar:
            return 2;
        case ZanfoRecordPcmFormatS32:
        case ZanfoRecordPcmFormatFloat:
        case ZanfoRecordPcmFormatS32Planar:
        case ZanfoRecordPcmFormatFloatPlanar:
            return 4;
        default:
            return 0;
    }
}

// Works as a range test because the planar codes sit together at the end of the enum.
bool ZanfoRecordPcmFormatIsPlanar(int64_t code) {
    return code >= ZanfoRecordPcmFormatS16Planar && code <= ZanfoRecordPcmFormatFloatPlanar;
}

// The two enums number their formats differently, so a cast would not do: code 0 is S16 here,
// while 0 in libavutil is unsigned 8-bit.
int32_t ZanfoRecordPcmFormatToAVSampleFormat(int64_t code) {
    switch (code) {
        case ZanfoRecordPcmFormatS16:
            return AV_SAMPLE_FMT_S16;
        case ZanfoRecordPcmFormatS32:
            return AV_SAMPLE_FMT_S32;
        case ZanfoRecordPcmFormatFloat:
            return AV_SAMPLE_FMT_FLT;
        case ZanfoRecordPcmFormatS16Planar:
            return AV_SAMPLE_FMT_S16P;
        case ZanfoRecordPcmFormatS32Planar:
            return AV_SAMPLE_FMT_S32P;
        case ZanfoRecordPcmFormatFloatPlanar:
            return AV_SAMPLE_FMT_FLTP;
        default:
            return AV_SAMPLE_FMT_NONE;
    }
}

// Planar and interleaved variants give the same result, so planarity has to be carried separately.
uint64_t ZanfoRecordPcmFormatToInfoFormat(int64_t code) {
    switch (code) {
        case ZanfoRecordPcmFormatS16:
        case ZanfoRecordPcmFormatS16Planar:
            return TesqoNativeAudioSourceInfo::kFormatInt16;
        case ZanfoRecordPcmFormatS32:
        case ZanfoRecordPcmFormatS32Planar:
            return TesqoNativeAudioSourceInfo::kFormatInt32;
        case ZanfoRecordPcmFormatFloat:
        case ZanfoRecordPcmFormatFloatPlanar:
            return TesqoNativeAudioSourceInfo::kFormatFloat32;
        default:
            return TesqoNativeAudioSourceInfo::kFormatUnknown;
    }
}

}  // namespace zanfo
