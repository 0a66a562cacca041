#pragma once
// What the project model asks of a media file as an asset: its duration and the display size of
// its first video stream. The file is opened and its headers probed once, on construction.
//
// Thread contract: immutable after construction; safe to read from any thread.

#include <cstdint>
#include <string>

namespace zerivo::nerbo {

struct MediaAssetSize {
    int32_t width = 0;
    int32_t height = 0;
};

class MediaAsset {
  public:
    // Opens and probes the file; an unreadable file (logged) answers 0 and a zero size.
    explicit MediaAsset(const std::string& path);

    bool isReadable() const { return readable_; }
    // The container's duration in seconds; 0 when unknown.
    double zanfoDuration() const { return duration_; }
    // The first video stream's size, sides exchanged when its display matrix is a quarter turn,
    // each rounded down to an even number; zero without a video stream.
    MediaAssetSize zanfoNaturalSize() const { return size_; }

  private:
    bool readable_ = false;
    double duration_ = 0.0;
    MediaAssetSize size_;
};

}  // namespace zerivo::nerbo
