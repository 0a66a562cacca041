#pragma once
// SoundFormat: the engine's PCM sample formats and their table (bytes per sample, layout and the
// matching FFmpeg sample-format number). Planar formats keep one block per channel, the blocks
// one after another in the frame's payload.
// Thread contract: constant data and pure functions.

#include <array>
#include <cstdint>

namespace zerivo::nerbo {

enum SoundFormat : int32_t {
    kSoundFormatNone = -1,
    kSoundFormatU8 = 0,
    kSoundFormatS16 = 1,
    kSoundFormatS32 = 2,
    kSoundFormatFloat = 3,
    kSoundFormatU8Planar = 4,
    kSoundFormatS16Planar = 5,
    kSoundFormatS32Planar = 6,
    kSoundFormatFloatPlanar = 7,
};

enum SoundLayout : int32_t {
    kSoundLayoutNone = -1,
    kSoundLayoutInterleaved = 0,
    kSoundLayoutPlanar = 1,
};

struct SoundFormatInfo {
    int32_t format;
    int32_t bytesPerSample;
    int32_t layout;        // SoundLayout
    int32_t ffmpegFormat;  // FFmpeg's sample-format number, -1 for none
};

// Searched in order; a format not in the table takes the first row (depth 0).
inline constexpr std::array<SoundFormatInfo, 9> kSoundFormatTable = {{
    {kSoundFormatNone, 0, kSoundLayoutNone, -1},
    {kSoundFormatU8, 1, kSoundLayoutInterleaved, 0},
    {kSoundFormatS16, 2, kSoundLayoutInterleaved, 1},
    {kSoundFormatS32, 4, kSoundLayoutInterleaved, 2},
    {kSoundFormatFloat, 4, kSoundLayoutInterleaved, 3},
    {kSoundFormatU8Planar, 1, kSoundLayoutPlanar, 5},
    {kSoundFormatS16Planar, 2, kSoundLayoutPlanar, 6},
    {kSoundFormatS32Planar, 4, kSoundLayoutPlanar, 7},
    {kSoundFormatFloatPlanar, 4, kSoundLayoutPlanar, 8},
}};

// The table row of `format`, or the first row for a format the table lacks.
inline const SoundFormatInfo& FindSoundFormat(int32_t format) {
    for (const SoundFormatInfo& row : kSoundFormatTable) {
        if (row.format == format) return row;
    }
    return kSoundFormatTable[0];
}

// Bytes per sample; 0 for a format the table lacks.
inline int32_t SoundFormatDepth(int32_t format) {
    return FindSoundFormat(format).bytesPerSample;
}

// FFmpeg's sample-format number for a sound format (0..7), -1 for any other value.
inline int32_t SoundFormatToAVSampleFormat(int32_t soundFormat) {
    if (soundFormat < kSoundFormatU8 || soundFormat > kSoundFormatFloatPlanar) return -1;
    return FindSoundFormat(soundFormat).ffmpegFormat;
}

// The sound format for FFmpeg's sample-format numbers 0..8 (the double format 4 gives -1); -1 for
// any other value.
inline int32_t AVSampleFormatToSoundFormat(int32_t avFormat) {
    for (const SoundFormatInfo& row : kSoundFormatTable) {
        if (row.ffmpegFormat >= 0 && row.ffmpegFormat == avFormat) return row.format;
    }
    return kSoundFormatNone;
}

}  // namespace zerivo::nerbo
