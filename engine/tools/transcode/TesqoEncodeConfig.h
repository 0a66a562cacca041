#pragma once
// BuildTesqoEncodeConfig: the encoder plugin's configuration for a transcoder's VideoEncodeParam.
// Bit rate p[7] (0: CalcBitrateByQuality(p[5], p[1], p[2])), maximum equal to it for p[16] 2
// else 1.2 times it truncated; size p[1] x p[2], p[8] fps, p[6] gop, threads 0 and four slices
// encoded side by side (mParallelSlices); format by the table of p[3] (outside -1..13: 9);
// stream type 1, H.264; features from p[4] (0: 272, 1: 4112 or 16 at quality 0, 3: 1048592,
// else 0); crf p[11] or from the quality (16 + 4q for 0..5, else 22); colour p[12], p[13];
// bit-rate mode p[16] in `reserved`; report id p[14..15] in both the encode configuration and
// the plugin settings; strategy 0, 3, 2, 4 for p[0] 0..3.
// Pure function; any thread.

#include <cstdint>

#include "engine/media/encode/TesqoVideoEncodeConfig.h"
#include "engine/tools/transcode/VideoEncodeParam.h"

namespace zerivo::nerbo {

// The format code for p[3].
uint32_t TesqoVideoFormatOf(int32_t formatCode);

// False for an encoder choice p[0] outside 0..3 (*out then holds the partial configuration).
bool BuildTesqoEncodeConfig(const Ob::VideoEncodeParam& param, VideoEncoderPluginConfig* out);

}  // namespace zerivo::nerbo
