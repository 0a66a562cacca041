#pragma once
// CameraMediaSource: the virtual camera's pictures from a media file, decoded with FFmpeg and
// scaled (swscale, bicubic) to the camera's size and format, looped at the end. Output slot i of a
// rate shows the last decoded picture whose time, rounded to the nearest slot, is at most i (the
// way a rate conversion picks pictures); the file's pictures repeat after its length (last
// picture's time plus its duration).
// Thread contract: one thread at a time. Ownership: the FFmpeg handles are owned and freed here.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/PixelBuffer.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace platform {

class CameraMediaSource {
  public:
    CameraMediaSource();
    ~CameraMediaSource();
    CameraMediaSource(const CameraMediaSource&) = delete;
    CameraMediaSource& operator=(const CameraMediaSource&) = delete;

    // kMediaOk, or kMediaCannotOpen (missing or unreadable file, no video stream, no decoder),
    // with a log line.
    int32_t Open(const std::string& path);
    // Draws output slot `index` at `fps` frames a second into target (BGRA or NV12); kMediaOk,
    // kMediaInvalidPixelFormat, or kMediaCannotOpen when the file yields no picture.
    int32_t Draw(int64_t index, int fps, PixelBuffer& target);

  private:
    struct Deleters {
        void operator()(AVFormatContext* p) const;
        void operator()(AVCodecContext* p) const;
        void operator()(AVFrame* p) const;
        void operator()(AVPacket* p) const;
        void operator()(SwsContext* p) const;
    };
    template <typename T>
    using Owned = std::unique_ptr<T, Deleters>;

    bool DecodeNext();  // into pending_; loops at the end; false when the file has no picture
    int64_t SlotOf(const AVFrame* frame, int fps) const;

    std::string path_;
    Owned<AVFormatContext> format_;
    Owned<AVCodecContext> codec_;
    Owned<AVPacket> packet_;
    Owned<AVFrame> current_;
    Owned<AVFrame> pending_;
    Owned<SwsContext> sws_;
    int stream_ = -1;
    bool has_current_ = false;
    bool has_pending_ = false;
    bool draining_ = false;
    int64_t first_pts_ = INT64_MIN;  // of the first pass, in stream time base
    int64_t end_pts_ = INT64_MIN;    // last picture's time plus its duration, this pass
    int64_t loop_offset_ = 0;        // added to the pictures' times of later passes
    int64_t pass_pictures_ = 0;
    int64_t current_loop_offset_ = 0;
    int64_t pending_loop_offset_ = 0;
};

}  // namespace platform
