#pragma once
// The public output parameters an application hands to the editor: frame rate, group of pictures,
// bitrate, quality level, scale mode, codec choice and audio format. The frame rate is kept
// within 1..120 frames per second. Plain value holder; one thread at a time.

#include <cstdint>
#include <memory>

namespace zanfo {

class ZanfoVideoParam {
  public:
    static constexpr int32_t kMaxFps = 120;

    // fps 25, gop 75 (three times fps), scaleMode 1, videoQuality 1, codecType 1, audioChannel 2,
    // audioSampleRate 44100, bitrate 0.
    static std::shared_ptr<ZanfoVideoParam> defaultVideoParam();

    int32_t fps() const { return fps_; }
    // Above 120 stores 120; below 1 stores 1.
    void setFps(int32_t fps);
    int32_t gop() const { return gop_; }
    void setGop(int32_t gop) { gop_ = gop; }
    int32_t bitrate() const { return bitrate_; }
    void setBitrate(int32_t bitrate) { bitrate_ = bitrate; }
    int64_t videoQuality() const { return videoQuality_; }
    void setVideoQuality(int64_t quality) { videoQuality_ = quality; }
    int64_t scaleMode() const { return scaleMode_; }
    void setScaleMode(int64_t mode) { scaleMode_ = mode; }
    int64_t codecType() const { return codecType_; }
    void setCodecType(int64_t type) { codecType_ = type; }
    uint64_t audioChannel() const { return audioChannel_; }
    void setAudioChannel(uint64_t channels) { audioChannel_ = channels; }
    uint64_t audioSampleRate() const { return audioSampleRate_; }
    void setAudioSampleRate(uint64_t rate) { audioSampleRate_ = rate; }

  private:
    int32_t fps_ = 25;
    int32_t gop_ = 75;
    int32_t bitrate_ = 0;
    int64_t videoQuality_ = 1;
    int64_t scaleMode_ = 1;
    int64_t codecType_ = 1;
    uint64_t audioChannel_ = 2;
    uint64_t audioSampleRate_ = 44100;
};

}  // namespace zanfo
