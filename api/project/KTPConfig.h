#pragma once
// A project's output configuration: the export's encoding parameters (frame rate, group of
// pictures, bitrate, quality, codec, audio channels and rate), the output size, display mode,
// master volume and mute, and the background colour; stored under "Config" in the project file.
//
// Keys, in stored order: "GOP", "VideoQuality", "Bitrate", "FPS", "CRF", "VideoCodec", "Scale",
// "OutputWidth", "OutputHeight", "Mute", "Volume", "BackgroundColor", "DisplayMode",
// "AudioChannel", "AudioSampleRate", and "VideoCodecType". "VideoCodec" holds the codec as a code
// (hardware 0, OpenH264 1, any other 100) that older readers know; "VideoCodecType" holds the codec
// choice itself, so every choice survives a reload. Loading takes "VideoCodecType" when it holds
// a known choice (0..5), else maps "VideoCodec" back (100 to automatic, 1 to OpenH264, anything
// else to hardware). Missing or unusable keys read as 0, false or transparent black, except
// "FPS", "GOP", "AudioChannel" and "AudioSampleRate", which take their init values (25, 75, 2,
// 44100), also when there is no dictionary at all. One thread at a time.

#include <cstdint>
#include <memory>
#include <optional>

#include "api/edit/objects/ZanfoGeometry.h"
#include "api/project/KTPDataProtocol.h"
#include "api/project/ZanfoVideoParam.h"
#include "platform/PlatformColor.h"

namespace zanfo {

class KTPConfig : public KTPDataProtocol {
  public:
    // Codec choices of videoCodec.
    static constexpr int64_t kCodecAutomatic = 0;
    static constexpr int64_t kCodecHardware = 1;
    static constexpr int64_t kCodecFFmpeg = 2;
    static constexpr int64_t kCodecOpenH264 = 3;
    static constexpr int64_t kCodecMixed = 4;
    static constexpr int64_t kCodecX264 = 5;

    // CRF 23, scale 1.0, volume 100, then defaultVideoParam's values; the rest 0, false or none.
    KTPConfig();
    static std::shared_ptr<KTPConfig> initWithDictionary(const KTPDictionary* dictionary);

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // Copies fps, gop, bitrate, videoQuality, scaleMode (as displayMode), codecType (as
    // videoCodec), audioChannel and audioSampleRate, in that order; nothing else.
    void updateWithVideoParam(const ZanfoVideoParam& param);

    static int64_t storeValueWithVideoType(int64_t videoCodec);
    static int64_t videoCodecWithStoreValue(int64_t storedValue);

    int32_t GOP() const { return GOP_; }
    void setGOP(int32_t gop) { GOP_ = gop; }
    int64_t videoQuality() const { return videoQuality_; }
    void setVideoQuality(int64_t quality) { videoQuality_ = quality; }
    int32_t bitrate() const { return bitrate_; }
    void setBitrate(int32_t bitrate) { bitrate_ = bitrate; }
    int32_t FPS() const { return FPS_; }
    void setFPS(int32_t fps) { FPS_ = fps; }
    int32_t CRF() const { return CRF_; }
    void setCRF(int32_t crf) { CRF_ = crf; }
    int64_t videoCodec() const { return videoCodec_; }
    void setVideoCodec(int64_t codec) { videoCodec_ = codec; }
    float scale() const { return scale_; }
    void setScale(float scale) { scale_ = scale; }
    int32_t outputWidth() const { return outputWidth_; }
    void setOutputWidth(int32_t width) { outputWidth_ = width; }
    int32_t outputHeight() const { return outputHeight_; }
    void setOutputHeight(int32_t height) { outputHeight_ = height; }
    bool mute() const { return mute_; }
    void setMute(bool mute) { mute_ = mute; }
    int32_t volume() const { return volume_; }
    void setVolume(int32_t volume) { volume_ = volume; }
    const std::optional<platform::PlatformColor>& backgroundColor() const {
        return backgroundColor_;
    }
    void setBackgroundColor(std::optional<platform::PlatformColor> color) {
        backgroundColor_ = std::move(color);
    }
    int64_t displayMode() const { return displayMode_; }
    void setDisplayMode(int64_t mode) { displayMode_ = mode; }
    uint64_t audioChannel() const { return audioChannel_; }
    void setAudioChannel(uint64_t channels) { audioChannel_ = channels; }
    uint64_t audioSampleRate() const { return audioSampleRate_; }
    void setAudioSampleRate(uint64_t rate) { audioSampleRate_ = rate; }

    ZanfoSize outputResolution() const { return {double(outputWidth_), double(outputHeight_)}; }

  private:
    int32_t GOP_ = 0;
    int64_t videoQuality_ = 0;
    int32_t bitrate_ = 0;
    int32_t FPS_ = 0;
    int32_t CRF_ = 0;
    int64_t videoCodec_ = 0;
    float scale_ = 0.0f;
    int32_t outputWidth_ = 0;
    int32_t outputHeight_ = 0;
    bool mute_ = false;
    int32_t volume_ = 0;
    std::optional<platform::PlatformColor> backgroundColor_;
    int64_t displayMode_ = 0;
    uint64_t audioChannel_ = 0;
    uint64_t audioSampleRate_ = 0;
};

}  // namespace zanfo
