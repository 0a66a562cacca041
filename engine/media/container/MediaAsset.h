#pragma once
// A media file as an asset: its duration, and the display geometry, rates, track ends and key-frame
// spacing of its first video track (the first video stream that is no attached picture) and the
// end of its first audio track. The file (or a copy of bytes held in memory) is opened and its
// headers probed once, on construction; an unreadable input (missing, empty, truncated, a folder
// or other non-regular file) is logged once and answers false, zero sizes and 0.
//
// Geometry: a display matrix whose b and c are exactly +-1 of opposite signs is a quarter turn and
// exchanges the sides; each side is rounded down to even. There is no clean aperture in the
// container, so the clean aperture is the whole display frame.
//
// Cost: the constructor only probes. zanfoEstimatedKeyframeInterval reads up to 600 packets;
// zanfoBitrate, zanfoVideoDuration and zanfoAudioDuration read the track's packets only when the
// container states no bit rate or no track duration (Matroska, MPEG-TS). Those reads open the
// input again for each call and keep no state.
// Local inputs only: a path opens through the file protocol alone, bytes in memory through none.
//
// Thread contract: immutable after construction; every method is safe from any thread. Copies
// share the bytes of FromBuffer, which are never changed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zerivo::nerbo {

struct MediaAssetSize {
    int32_t width = 0;
    int32_t height = 0;
};

struct MediaAssetRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

class MediaAsset {
  public:
    // Opens and probes the file; an unreadable file (logged) answers 0 and zero sizes.
    explicit MediaAsset(const std::string& path);
    // Probes a file held in memory (the bytes are copied; used by the fuzz target and tests).
    static MediaAsset FromBuffer(const uint8_t* data, size_t size);

    bool isReadable() const { return readable_; }
    bool hasVideoTrack() const { return video_.index >= 0; }
    bool hasAudioTrack() const { return audio_.index >= 0; }
    // The container's duration in seconds; 0 when unknown.
    double zanfoDuration() const { return duration_; }
    // The first video track's size in display orientation, sides even; zero without one.
    MediaAssetSize zanfoNaturalSize() const { return size_; }
    // (0, 0) and the natural size; zero without a video track.
    MediaAssetRect zanfoCleanApertureRect() const;
    // The nominal frame rate (the average rate, else the base rate); 0 without video.
    double zanfoFrameRate() const { return frameRate_; }
    // The video track's bit rate in bits/s: as stated, else its packet bytes over its packets'
    // time span; 0 without video.
    double zanfoBitrate() const;
    // The end of the first video track's range (start plus duration) in seconds; 0 without one.
    double zanfoVideoDuration() const;
    // The same for the first audio track.
    double zanfoAudioDuration() const;
    // Packets per key packet over the first 600 non-empty video packets, in float precision;
    // 0 without video, without a readable packet or without a key packet.
    double zanfoEstimatedKeyframeInterval() const;

  private:
    // One track's facts from the probe.
    struct Track {
        int32_t index = -1;    // stream index; -1 without the track
        double statedEnd = 0;  // start + duration in seconds, when the container states it
        bool endStated = false;
    };

    MediaAsset() = default;
    void probe(const std::string& name);
    double trackEnd(const Track& track, bool video) const;

    std::string path_;
    std::shared_ptr<const std::vector<uint8_t>> bytes_;  // set for FromBuffer
    bool readable_ = false;
    double duration_ = 0.0;
    MediaAssetSize size_;
    double frameRate_ = 0.0;
    double statedBitrate_ = 0.0;
    Track video_;
    Track audio_;
};

}  // namespace zerivo::nerbo
