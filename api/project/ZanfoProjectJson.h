#pragma once
// The older project file "project.json" of a task folder: output settings, volumes, the tracks of
// clips (ZanfoTrack.h) and the lists of pasters, stickers, filters, time effects, backgrounds,
// display modes, music, dubs, the MV, the watermarks and the paint image. A reflective model
// (ZanfoJSONModel.h); a plain object holds zeros and nothing.
//
// Reading from nothing (a missing, empty or invalid file) gives setupDefaultValues; a JSON object
// gives its members only (a missing number reads 0), then "renderBackgroundColor" as an unsigned
// 64-bit number (a negative one wraps, missing gives 0), thumbnail, outputPath and filterEffect
// moved out of an earlier installation's container, and each nested list and object rebuilt
// through its class's entry. A member or entry of the wrong JSON kind counts as missing; an entry
// its class does not read, or a "pasterType" outside 1..4 or "stickerType" outside 1..2, is
// dropped. Writing lists every number, the strings and single objects that are set and the ten
// lists always (each entry's own dictionary); "gifList" is carried as read.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/KTPDictionary.h"
#include "api/edit/objects/ZanfoEffectBlurBackground.h"
#include "api/edit/objects/ZanfoEffectDub.h"
#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/objects/ZanfoEffectMV.h"
#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/edit/objects/ZanfoEffectPasterBase.h"
#include "api/edit/objects/ZanfoEffectRunningDisplayMode.h"
#include "api/edit/objects/ZanfoEffectTimeFilter.h"
#include "api/edit/objects/ZanfoJSONModel.h"
#include "api/edit/objects/ZanfoRollCaptionItemStyle.h"
#include "api/edit/objects/ZanfoSticker.h"
#include "api/project/ZanfoTrack.h"

namespace zanfo {

class ZanfoProjectJson : public ZanfoJSONModel {
  public:
    // Opaque black, the 32-bit colour 0xFF000000 sign-widened.
    static constexpr uint64_t kDefaultBackgroundColor = 0xFFFFFFFFFF000000ULL;

    template <typename T>
    using List = std::vector<std::shared_ptr<T>>;

    std::optional<std::string> thumbnail() const { return thumbnail_; }
    void setThumbnail(std::optional<std::string> value) { thumbnail_ = std::move(value); }
    std::optional<std::string> outputPath() const { return outputPath_; }
    void setOutputPath(std::optional<std::string> value) { outputPath_ = std::move(value); }
    int32_t outputWidth() const { return outputWidth_; }
    void setOutputWidth(int32_t value) { outputWidth_ = value; }
    int32_t outputHeight() const { return outputHeight_; }
    void setOutputHeight(int32_t value) { outputHeight_ = value; }
    int32_t firstVideoRotation() const { return firstVideoRotation_; }
    void setFirstVideoRotation(int32_t value) { firstVideoRotation_ = value; }
    int32_t mediaType() const { return mediaType_; }
    void setMediaType(int32_t value) { mediaType_ = value; }
    int32_t lastModifyTimestamp() const { return lastModifyTimestamp_; }
    void setLastModifyTimestamp(int32_t value) { lastModifyTimestamp_ = value; }
    // A folder path; an empty text means no filter.
    std::optional<std::string> filterEffect() const { return filterEffect_; }
    void setFilterEffect(std::optional<std::string> value) { filterEffect_ = std::move(value); }
    const std::shared_ptr<ZanfoEffectMV>& mv() const { return mv_; }
    void setMv(std::shared_ptr<ZanfoEffectMV> value) { mv_ = std::move(value); }
    std::optional<std::string> audioPath() const { return audioPath_; }
    void setAudioPath(std::optional<std::string> value) { audioPath_ = std::move(value); }
    int32_t audioMixVolume() const { return audioMixVolume_; }
    void setAudioMixVolume(int32_t value) { audioMixVolume_ = value; }
    int32_t primaryAudioVolume() const { return primaryAudioVolume_; }
    void setPrimaryAudioVolume(int32_t value) { primaryAudioVolume_ = value; }
    int32_t version() const { return version_; }
    void setVersion(int32_t value) { version_ = value; }

    // The lists: made empty on first read. The first track is the main track.
    List<ZanfoTrack>& trackList();
    List<ZanfoRollCaptionItemStyle>& rollCaptionList();
    // ZanfoGifSticker and ZanfoCaptionSticker entries.
    List<ZanfoSticker>& nCaptionList();
    // Carried as read.
    const std::shared_ptr<KTPArray>& gifList() const;
    void setGifList(std::shared_ptr<KTPArray> value) { gifList_ = std::move(value); }
    // ZanfoEffectSubtitle, ZanfoEffectPaster, ZanfoEffectCaption and ZanfoEffectStaticImage
    // entries.
    List<ZanfoEffectPasterBase>& pasterList();
    List<ZanfoEffectFilter>& animationFilters();
    List<ZanfoEffectTimeFilter>& timeFilters();
    List<ZanfoEffectBlurBackground>& blurBackgrounds();
    List<ZanfoEffectRunningDisplayMode>& runningDisplayModes();
    // Unset lists (as after clearAllEffect): each reads back empty.
    void clearTimeFilters() { timeFilters_.reset(); }
    void clearBlurBackgrounds() { blurBackgrounds_.reset(); }
    void clearRunningDisplayModes() { runningDisplayModes_.reset(); }
    void clearMusics() { musics_.reset(); }
    void clearTrackList() { trackList_.reset(); }

    const std::shared_ptr<ZanfoEffectImage>& watermark() const { return watermark_; }
    void setWatermark(std::shared_ptr<ZanfoEffectImage> value) { watermark_ = std::move(value); }
    const std::shared_ptr<ZanfoEffectImage>& tailWatermark() const { return tailWatermark_; }
    void setTailWatermark(std::shared_ptr<ZanfoEffectImage> value) {
        tailWatermark_ = std::move(value);
    }
    const std::shared_ptr<ZanfoEffectImage>& paintImage() const { return paintImage_; }
    void setPaintImage(std::shared_ptr<ZanfoEffectImage> value) { paintImage_ = std::move(value); }
    List<ZanfoEffectMusic>& musics();
    List<ZanfoEffectDub>& dubs();

    bool mute() const { return mute_; }
    void setMute(bool value) { mute_ = value; }
    int32_t denoiseWeight() const { return denoiseWeight_; }
    void setDenoiseWeight(int32_t value) { denoiseWeight_ = value; }
    // Low 32 bits: alpha (24-31), red, green, blue (0-7).
    uint64_t renderBackgroundColor() const { return renderBackgroundColor_; }
    void setRenderBackgroundColor(uint64_t value) { renderBackgroundColor_ = value; }
    double fps() const { return fps_; }
    void setFps(double value) { fps_ = value; }
    int32_t gop() const { return gop_; }
    void setGop(int32_t value) { gop_ = value; }
    int32_t videoQuality() const { return videoQuality_; }
    void setVideoQuality(int32_t value) { videoQuality_ = value; }
    int32_t scaleMode() const { return scaleMode_; }
    void setScaleMode(int32_t value) { scaleMode_ = value; }
    int32_t bitrate() const { return bitrate_; }
    void setBitrate(int32_t value) { bitrate_ = value; }
    int32_t codecType() const { return codecType_; }
    void setCodecType(int32_t value) { codecType_ = value; }
    std::optional<std::string> requestId() const { return requestId_; }
    void setRequestId(std::optional<std::string> value) { requestId_ = std::move(value); }

    // primaryAudioVolume 100, fps 25, gop 5, videoQuality 1, scaleMode 0, audioMixVolume 100,
    // mute false, denoiseWeight 0, renderBackgroundColor kDefaultBackgroundColor.
    void setupDefaultValues();
    // True when the object was read from a JSON object, false when from nothing.
    bool readFromDictionary() const { return readFromDictionary_; }

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    bool customInit(const KTPDictionary* dictionary) override;
    std::shared_ptr<KTPDictionary> customToDictionary(
        std::shared_ptr<KTPDictionary> dictionary) const override;

  private:
    template <typename T>
    static List<T>& Made(std::optional<List<T>>& list) {
        if (!list) list.emplace();
        return *list;
    }
    template <typename T>
    static const List<T>& Held(const std::optional<List<T>>& list) {
        static const List<T> kNone;
        return list ? *list : kNone;
    }

    std::optional<std::string> thumbnail_;
    std::optional<std::string> outputPath_;
    int32_t outputWidth_ = 0;
    int32_t outputHeight_ = 0;
    int32_t firstVideoRotation_ = 0;
    int32_t mediaType_ = 0;
    int32_t lastModifyTimestamp_ = 0;
    std::optional<std::string> filterEffect_;
    std::shared_ptr<ZanfoEffectMV> mv_;
    std::optional<std::string> audioPath_;
    int32_t audioMixVolume_ = 0;
    int32_t primaryAudioVolume_ = 0;
    int32_t version_ = 0;
    std::optional<List<ZanfoTrack>> trackList_;
    std::optional<List<ZanfoRollCaptionItemStyle>> rollCaptionList_;
    std::optional<List<ZanfoSticker>> nCaptionList_;
    mutable std::shared_ptr<KTPArray> gifList_;
    std::optional<List<ZanfoEffectPasterBase>> pasterList_;
    std::optional<List<ZanfoEffectFilter>> animationFilters_;
    std::optional<List<ZanfoEffectTimeFilter>> timeFilters_;
    std::optional<List<ZanfoEffectBlurBackground>> blurBackgrounds_;
    std::optional<List<ZanfoEffectRunningDisplayMode>> runningDisplayModes_;
    std::shared_ptr<ZanfoEffectImage> watermark_;
    std::shared_ptr<ZanfoEffectImage> tailWatermark_;
    std::shared_ptr<ZanfoEffectImage> paintImage_;
    std::optional<List<ZanfoEffectMusic>> musics_;
    std::optional<List<ZanfoEffectDub>> dubs_;
    bool mute_ = false;
    int32_t denoiseWeight_ = 0;
    uint64_t renderBackgroundColor_ = 0;
    double fps_ = 0.0;
    int32_t gop_ = 0;
    int32_t videoQuality_ = 0;
    int32_t scaleMode_ = 0;
    int32_t bitrate_ = 0;
    int32_t codecType_ = 0;
    std::optional<std::string> requestId_;
    bool readFromDictionary_ = false;
};

}  // namespace zanfo
