#pragma once
// PlayerAsset: a media file's tracks as a player sees them, probed once with FFmpeg: the first
// video track's natural (coded) size, preferred transform and time range, and the first audio
// track's stream description as stored (a compressed track has a format id other than linear
// PCM and no sample layout). An unreadable file gives an asset without tracks and a log line.
// Thread contract: immutable after Open; share it freely.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/VirtualAudioUnit.h"

namespace platform {

// The 2x2 part of a track's display matrix.
struct PlayerTransform {
    double a = 1, b = 0, c = 0, d = 1;
};

struct PlayerVideoTrack {
    uint32_t naturalWidth = 0;
    uint32_t naturalHeight = 0;
    PlayerTransform transform;
    double start = 0;     // seconds
    double duration = 0;  // seconds
};

struct PlayerAudioTrack {
    AudioStreamDescription description;  // as stored in the file
    double duration = 0;                 // seconds
};

class PlayerAsset {
  public:
    static std::shared_ptr<const PlayerAsset> Open(const std::string& path);

    const std::string& path() const { return path_; }
    bool isReadable() const { return readable_; }
    const std::optional<PlayerVideoTrack>& videoTrack() const { return video_; }
    const std::optional<PlayerAudioTrack>& audioTrack() const { return audio_; }
    double duration() const { return duration_; }  // the container's, seconds

  private:
    PlayerAsset() = default;

    std::string path_;
    bool readable_ = false;
    std::optional<PlayerVideoTrack> video_;
    std::optional<PlayerAudioTrack> audio_;
    double duration_ = 0;
};

// The description of decoded samples of an FFmpeg sample format (AVSampleFormat value); false
// for formats without a linear PCM description.
bool DescribeDecodedAudio(int sampleFormat, uint32_t channels, double sampleRate,
                          AudioStreamDescription* out);

inline constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 32;

}  // namespace platform
