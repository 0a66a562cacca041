#pragma once
// LatmWriter: wraps raw AAC frames into LOAS/LATM frames through libavformat's "latm" muxer, each
// frame carrying the stream's configuration in band (StreamMuxConfig in every frame), so a reader
// can start at any frame. Open refuses when this libavformat has no such muxer or cannot repeat
// the configuration in band.
// Thread contract: one thread at a time. Ownership: owns its muxer and I/O context.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/media/container/FFmpegPtr.h"

namespace zerivo::nerbo {

class LatmWriter {
  public:
    LatmWriter() = default;
    ~LatmWriter();
    LatmWriter(const LatmWriter&) = delete;
    LatmWriter& operator=(const LatmWriter&) = delete;

    // `asc`: the AudioSpecificConfig of the stream. False (logged) when refused.
    bool Open(const uint8_t* asc, size_t ascSize, int sampleRate, int channels);
    // One raw AAC frame in, its LOAS frame in `out` (replaced). False (logged) on failure.
    bool Wrap(const uint8_t* frame, size_t size, std::vector<uint8_t>* out);

  private:
    static int WriteBytes(void* opaque, uint8_t* data, int size);
    void Close();

    AVFormatContext* output_ = nullptr;
    ffmpeg_ptr::IoContextPtr io_;
    ffmpeg_ptr::PacketPtr packet_;
    std::vector<uint8_t>* sink_ = nullptr;  // the output of the current Wrap
    int64_t next_pts_ = 0;
    bool header_written_ = false;
};

}  // namespace zerivo::nerbo
