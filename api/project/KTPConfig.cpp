/*
 * Keeps a project's output settings and converts them to and from the project dictionary. A new
 * config takes its values from the default ZanfoVideoParam plus a few set in the constructor;
 * updateWithVideoParam can later replace the encoding part alone. Loading assigns every field, so
 * the constructor's values do not show through for missing keys. The codec is written twice, as a
 * coarse code and as the exact choice, and loading prefers the exact one.
 */
#include "api/project/KTPConfig.h"

#include <algorithm>

#include "api/edit/objects/NumberText.h"
#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace {

// These codes are part of the file format: changing one would make existing files read as a
// different codec.
constexpr int64_t kStoredHardware = 0;
constexpr int64_t kStoredOpenH264 = 1;
constexpr int64_t kStoredOther = 100;

// Fallbacks passed to the reads in loadFromDictionary; the constructor does not use them.
constexpr int32_t kInitFps = 25;
constexpr int32_t kInitGop = 75;
constexpr int32_t kInitAudioChannel = 2;
constexpr int32_t kInitAudioSampleRate = 44100;

}  // namespace

// CRF, scale and volume are set here because updateWithVideoParam does not touch them.
KTPConfig::KTPConfig() : CRF_(23), scale_(1.0f), volume_(100) {
    updateWithVideoParam(*ZanfoVideoParam::defaultVideoParam());
}

std::shared_ptr<KTPConfig> KTPConfig::initWithDictionary(const KTPDictionary* dictionary) {
    auto config = std::make_shared<KTPConfig>();
    config->loadFromDictionary(dictionary);
    return config;
}

void KTPConfig::updateWithVideoParam(const ZanfoVideoParam& param) {
    FPS_ = param.fps();
    GOP_ = param.gop();
    bitrate_ = param.bitrate();
    videoQuality_ = param.videoQuality();
    displayMode_ = param.scaleMode();
    videoCodec_ = param.codecType();
    audioChannel_ = param.audioChannel();
    audioSampleRate_ = param.audioSampleRate();
}

// The mapping loses detail: automatic (0), FFmpeg (2), mixed (4) and X264 (5) all become 100.
int64_t KTPConfig::storeValueWithVideoType(int64_t videoCodec) {
    if (videoCodec == kCodecHardware) return kStoredHardware;
    if (videoCodec == kCodecOpenH264) return kStoredOpenH264;
    return kStoredOther;
}

// Inverse of storeValueWithVideoType only for hardware, OpenH264 and automatic. X264 is stored as
// 100 and comes back from here as automatic, which is why the exact choice is saved as well.
int64_t KTPConfig::videoCodecWithStoreValue(int64_t storedValue) {
    if (storedValue == kStoredOther) return kCodecAutomatic;
    if (storedValue == kStoredOpenH264) return kCodecOpenH264;
    return kCodecHardware;
}

std::shared_ptr<KTPDictionary> KTPConfig::saveToDictionary() const {
    auto d = std::make_shared<KTPDictionary>();
    d->pemrik_setInt(GOP_, "GOP");
    d->pemrik_setInt(SaturateToInt32(videoQuality_), "VideoQuality");
    d->pemrik_setInt(bitrate_, "Bitrate");
    d->pemrik_setInt(FPS_, "FPS");
    d->pemrik_setInt(CRF_, "CRF");
    d->pemrik_setInt(static_cast<int32_t>(storeValueWithVideoType(videoCodec_)), "VideoCodec");
    d->pemrik_setFloat(scale_, "Scale");
    d->pemrik_setInt(outputWidth_, "OutputWidth");
    d->pemrik_setInt(outputHeight_, "OutputHeight");
    d->pemrik_setBool(mute_, "Mute");
    d->pemrik_setInt(volume_, "Volume");
    d->pemrik_setLong(static_cast<int64_t>(pemrik_colorToDecimal(backgroundColor_)),
                      "BackgroundColor");
    d->pemrik_setInt(SaturateToInt32(displayMode_), "DisplayMode");
    // The cap is applied while the value is still unsigned. Cast first, 2^64 - 1 would turn into
    // -1; capped first, it is stored as 2147483647.
    d->pemrik_setInt(
        SaturateToInt32(static_cast<int64_t>(std::min<uint64_t>(audioChannel_, INT32_MAX))),
        "AudioChannel");
    d->pemrik_setInt(
        SaturateToInt32(static_cast<int64_t>(std::min<uint64_t>(audioSampleRate_, INT32_MAX))),
        "AudioSampleRate");
    d->pemrik_setInt(SaturateToInt32(videoCodec_), "VideoCodecType");
    return d;
}

void KTPConfig::loadFromDictionary(const KTPDictionary* dictionary) {
    // No dictionary reads like an empty one, so that the defaults below apply.
    static const KTPDictionary kEmpty;
    const KTPDictionary& d = dictionary ? *dictionary : kEmpty;
    GOP_ = d.pemrik_intValueForKey("GOP", kInitGop);
    videoQuality_ = d.pemrik_intValueForKey("VideoQuality");
    bitrate_ = d.pemrik_intValueForKey("Bitrate");
    FPS_ = d.pemrik_intValueForKey("FPS", kInitFps);
    CRF_ = d.pemrik_intValueForKey("CRF");
    const KTPValue* choice = d.pemrik_fetchDataForKey("VideoCodecType", KTPValueClass::kNumber);
    // The range test relies on the codec choices being contiguous from kCodecAutomatic to
    // kCodecX264, so a choice added above them needs a new upper bound. A value such as 7, or a
    // file without the key, falls back to the coarse code.
    if (choice && choice->int64Value() >= kCodecAutomatic && choice->int64Value() <= kCodecX264) {
        videoCodec_ = choice->int64Value();
    } else {
        videoCodec_ = videoCodecWithStoreValue(d.pemrik_intValueForKey("VideoCodec"));
    }
    scale_ = static_cast<float>(d.pemrik_floatValueForKey("Scale"));
    outputWidth_ = d.pemrik_intValueForKey("OutputWidth");
    outputHeight_ = d.pemrik_intValueForKey("OutputHeight");
    mute_ = d.pemrik_boolValueForKey("Mute");
    volume_ = d.pemrik_intValueForKey("Volume");
    backgroundColor_ =
        pemrik_colorWithDecimal(static_cast<uint64_t>(d.pemrik_longValueForKey("BackgroundColor")));
    displayMode_ = d.pemrik_intValueForKey("DisplayMode");
    audioChannel_ =
        static_cast<uint64_t>(d.pemrik_intValueForKey("AudioChannel", kInitAudioChannel));
    audioSampleRate_ =
        static_cast<uint64_t>(d.pemrik_intValueForKey("AudioSampleRate", kInitAudioSampleRate));
}

}  // namespace zanfo
