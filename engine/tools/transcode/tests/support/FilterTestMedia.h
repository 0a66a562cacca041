#pragma once
// Media of the encoder and filter tests: ffmpeg-made clips and raw I420 pictures in a folder
// removed at exit, I420 and NV12 VideoFrames of those bytes, and PSNR of I420 pictures.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/media/VideoFrame.h"

namespace transcode_test_media {

// A fresh path in the per-process folder.
std::string MediaPath(const std::string& name);
// Runs ffmpeg with `args` writing raw yuv420p pictures (`-f rawvideo -pix_fmt yuv420p` is added
// before the output); the bytes, empty on failure.
std::vector<uint8_t> FfmpegI420(const std::string& args);
// Runs ffmpeg making `name` in the folder from `args` (inputs and options, quoted); its path, or
// empty on failure. Made once per name and process.
std::string MakeClip(const std::string& name, const std::string& args);

// Picture `index` of a raw I420 sequence of `width` x `height` as a frame (tight strides).
std::shared_ptr<zerivo::nerbo::VideoFrame> I420Frame(const std::vector<uint8_t>& pictures,
                                                     uint32_t width, uint32_t height, size_t index,
                                                     int64_t pts, int64_t duration,
                                                     uint32_t rotation = 0);
// The same picture (and pts, duration, rotation) as NV12: in a pixel buffer with rows padded to 64
// bytes, as the hardware decoder hands its pictures, or in the frame's block with strides a few
// bytes over the rows. Null for a frame that is not I420 in its block.
std::shared_ptr<zerivo::nerbo::VideoFrame> Nv12Frame(const zerivo::nerbo::VideoFrame& i420,
                                                     bool inPixelBuffer);
// The frame's planes as tight I420 bytes (strides removed).
std::vector<uint8_t> TightI420(const zerivo::nerbo::VideoFrame& frame);
// PSNR over all three planes of two tight I420 pictures of the same size.
double I420Psnr(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height);

}  // namespace transcode_test_media
