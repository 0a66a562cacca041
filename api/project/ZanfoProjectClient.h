#pragma once
// The older project of a task folder: its "project.json" (ZanfoProjectJson.h, read on first use
// and written after every change), the clip list of its main track (the first track) as a
// ZanfoIClipConstructor, the recorder's part operations, the effect lists and output settings,
// and loadAllCommands, which replays the whole file in a fixed order to a weakly held
// ZanfoCommandLoaderDelegate (nothing when the delegate is gone).
//
// initWithPath makes "video", "photo" and an empty "project.json" when missing (failures logged).
// syncToDisk copies the output parameters into the file object and writes it; false (logged) when
// the write fails, the former file then stays. Index operations outside the list change nothing
// and save nothing (logged). File removals stay inside the task folder: deleting a clip removes
// its own file only when that lies inside the task folder, deleteAllMediaClips removes the files
// of the main track's clips that do, never a folder. Photos get the first "<n>.jpg" not taken.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/objects/ZanfoGeometry.h"
#include "api/project/ZanfoCommandLoaderDelegate.h"
#include "api/project/ZanfoIClipConstructor.h"
#include "api/project/ZanfoProjectJson.h"
#include "api/project/ZanfoVideoParam.h"

namespace zanfo {

class ZanfoProjectClient : public ZanfoIClipConstructor {
  public:
    static constexpr const char* kProjectFileName = "project.json";

    static std::shared_ptr<ZanfoProjectClient> initWithPath(const std::string& taskPath);

    std::weak_ptr<ZanfoCommandLoaderDelegate> loaderDelegate() const { return loaderDelegate_; }
    void setLoaderDelegate(std::weak_ptr<ZanfoCommandLoaderDelegate> delegate) {
        loaderDelegate_ = std::move(delegate);
    }
    // Read from projectJsonPath on first use.
    const std::shared_ptr<ZanfoProjectJson>& projectJson() const;
    const std::string& taskPath() const { return taskPath_; }
    const std::string& projectJsonPath() const { return projectJsonPath_; }
    // Makes the folder when missing.
    const std::string& videoPath() const;
    const std::string& photoPath() const { return photoPath_; }
    bool clipCountChanged() const { return clipCountChanged_; }
    double recordDuration() const { return recordDuration_; }

    // Writes the file; false (logged) when it could not be written.
    bool syncToDisk();

    // Output settings; each setter saves.
    ZanfoSize videoSize();
    void setVideoSize(const ZanfoSize& size);  // truncated to whole pixels
    double refreshFps() const { return refreshFps_; }
    void setRefreshFps(double fps);
    // Built from the file object on first read.
    const std::shared_ptr<ZanfoVideoParam>& videoParam();
    void setVideoParam(std::shared_ptr<ZanfoVideoParam> param);
    uint64_t backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(uint64_t color);
    const std::shared_ptr<ZanfoEffectImage>& watermark() const { return watermark_; }
    void setWatermark(std::shared_ptr<ZanfoEffectImage> image);
    const std::shared_ptr<ZanfoEffectImage>& tailWatermark() const { return tailWatermark_; }
    void setTailWatermark(std::shared_ptr<ZanfoEffectImage> image);
    const std::shared_ptr<ZanfoEffectImage>& paintImage() const { return paintImage_; }
    void setPaintImage(std::shared_ptr<ZanfoEffectImage> image);

    // The clip list of the main track.
    void addMediaClip(const std::shared_ptr<ZanfoClip>& clip) override;
    void addMediaClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) override;
    void setMediaClips(const std::vector<std::shared_ptr<ZanfoClip>>& clips) override;
    void updateMediaClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) override;
    void deleteMediaClipAtIndex(int64_t index) override;
    void deleteAllMediaClips() override;
    void deleteLastMediaClip() override;
    std::vector<std::shared_ptr<ZanfoClip>> mediaClips() const override;
    std::shared_ptr<ZanfoClip> mediaClipAtIndex(int64_t index) const override;
    std::optional<std::string> addImage(const ZanfoTextImage& image, double duration,
                                        double animDuration) override;

    // Recorded parts.
    // A new empty "<UUID>.mp4" in videoPath.
    std::string clipPath();
    std::string appendVideoClip(const ZanfoSize& size);
    void appendVideoWithPath(const std::string& path, const ZanfoSize& size, double duration,
                             int32_t rotation);
    void appendVideoWithPath(const std::string& path, const ZanfoSize& size, double startTime,
                             double duration, double fadeDuration, int32_t mode);
    void appendPhotoWithPath(const std::string& path, const ZanfoSize& size, double duration,
                             double fadeDuration, int32_t mode);
    void deleteLastPart();
    int64_t videoClipCount() const;
    // Each main clip's src in order ("" for none); empty without a track.
    std::vector<std::string> clipsAbsolutePaths() const;
    // -1 without a track, 0 with no clip.
    int32_t firstClipVideoRotation() const;
    // The last main clip's duration; nothing without a clip.
    void currentClipDuration(double duration);
    // The sum of the main clips' durations, computed on the first read and after each change of
    // the clip list; changes of a clip's own duration wait for the next list change.
    double totalDuration();
    // -1 without a track or for an index out of range, else 0.
    int32_t setFadeDuration(double fadeDuration, int64_t index);

    // Effect lists and audio. Adding a paster, filter or caption that is listed already keeps
    // one entry; music and dubs may repeat.
    void addPaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster);
    void removePaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster);
    void addAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter);
    void removeAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter);
    void addTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter);
    void removeTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter);
    void removeAllTimeFilter();
    void addBlurBackground(const std::shared_ptr<ZanfoEffectBlurBackground>& blur);
    void removeBlurBackground(const std::shared_ptr<ZanfoEffectBlurBackground>& blur);
    void removeAllBlurBackground();
    void addRunningDisplayMode(const std::shared_ptr<ZanfoEffectRunningDisplayMode>& mode);
    void removeRunningDisplayMode(const std::shared_ptr<ZanfoEffectRunningDisplayMode>& mode);
    void removeAllRunningDisplayMode();
    void addNewCaption(const std::shared_ptr<ZanfoSticker>& sticker);
    void removeCaption(const std::shared_ptr<ZanfoSticker>& sticker);
    void addMusic(const std::shared_ptr<ZanfoEffectMusic>& music);
    void removeMusic(const std::shared_ptr<ZanfoEffectMusic>& music);
    void removeMusics(const std::vector<std::shared_ptr<ZanfoEffectMusic>>& musics);
    void removeallMusics();
    void addDub(const std::shared_ptr<ZanfoEffectDub>& dub);
    void removeDub(const std::shared_ptr<ZanfoEffectDub>& dub);
    void removeDubs(const std::vector<std::shared_ptr<ZanfoEffectDub>>& dubs);
    void removeAllDubs();
    // Nothing stands for the empty text (no filter); saves only a change.
    void addFilter(const std::optional<std::string>& path);
    void setMV(std::shared_ptr<ZanfoEffectMV> mv);
    void setMute(bool mute);
    void setDenoiseWeight(int32_t weight);
    // Truncated; a value equal to the stored whole number saves nothing.
    void setAudioMixVolume(double volume);
    void setPrimaryAudioVolume(double volume);
    // Drops the filter, MV, time filters, blur backgrounds, display modes, music, watermarks,
    // paint and pasters; primary volume 100, mix volume 50. Dubs, animation filters, captions and
    // tracks stay.
    void clearAllEffect();

    // The whole file to the loader delegate, in the fixed order.
    void loadAllCommands();

  private:
    explicit ZanfoProjectClient(const std::string& taskPath);

    // The main track; nothing without one.
    std::shared_ptr<ZanfoTrack> mainTrack() const;
    std::shared_ptr<ZanfoTrack> makeMainTrack();
    // Removes the file when it lies inside the task folder.
    void removeClipFile(const ZanfoClip& clip) const;
    void clipListChanged();

    std::weak_ptr<ZanfoCommandLoaderDelegate> loaderDelegate_;
    mutable std::shared_ptr<ZanfoProjectJson> projectJson_;
    std::string taskPath_;
    std::string projectJsonPath_;
    std::string videoPath_;
    std::string photoPath_;
    // Set at first so that the first total is computed.
    bool clipCountChanged_ = true;
    double recordDuration_ = 0.0;
    double refreshFps_ = 0.0;
    std::shared_ptr<ZanfoVideoParam> videoParam_;
    std::shared_ptr<ZanfoEffectImage> watermark_;
    std::shared_ptr<ZanfoEffectImage> tailWatermark_;
    std::shared_ptr<ZanfoEffectImage> paintImage_;
    uint64_t backgroundColor_ = 0;
};

}  // namespace zanfo
