#pragma once
// The one door through which the editor and the recorders change a project: binds a task folder
// (KTPFileSystem) to the project in memory (ZanfoEditorProject) and writes the project file back
// after every edit.
//
// Saving: every edit ends with save, which writes only while no batch is open. beginUpdate and
// commitUpdate open and close a batch; batches nest, and the commitUpdate that closes the outermost
// one writes once. saveWithoutChange and saveTo write even inside a batch. A failed write is
// answered (false, or an error from saveTo) and logged by the store; the previous file stays whole.
//
// Opening with loading: a project file that exists but does not load fails the open (logged) and
// is never written over; without one, loadOldProject migrates the older project.json
// (ZanfoEditorProjectMigration) into a new project in one batch, writes the project file once and
// keeps project.json as project.json.bak. A project.json that reads as nothing (empty, not a JSON
// object) stays in place, nothing is written and the open fails.
//
// Main track (KTPManagerClips.cpp): the timeline's first video track, created by the first clip
// added. Clips are laid out one after the other from 0 (each start held in single precision),
// overlapping the clip before by their transition. Indexes out of range are refused (adding, with
// a warning) or ignored (deleting); nothing is written then. Part files are
// "<n>_<UUID>.mp4" in "video" (n from debugClipIndex, restarting at 1 for each manager).
//
// Not thread-safe: used on the library's main queue (avbase::MainQueue), where the project's size
// refresh also runs; a host that calls from its own thread drains that queue itself
// (host-drained mode). Held by std::shared_ptr.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoAudioEffect.h"
#include "api/edit/objects/ZanfoAudioFade.h"
#include "api/edit/objects/ZanfoBaseFilterController.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/objects/ZanfoEffectMV.h"
#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "api/edit/objects/ZanfoEffectTimeFilter.h"
#include "api/edit/objects/ZanfoGeometry.h"
#include "api/edit/objects/ZanfoLutFilterController.h"
#include "api/edit/objects/ZanfoRenderBaseController.h"
#include "api/edit/objects/ZanfoRollCaptionItemStyle.h"
#include "api/edit/objects/ZanfoShaderFilterController.h"
#include "api/edit/objects/ZanfoSticker.h"
#include "api/project/KTPAudioTrackClip.h"
#include "api/project/KTPBubbleCaptionTrack.h"
#include "api/project/KTPEffectAnimationFilterTrack.h"
#include "api/project/KTPEffectMVTrack.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/KTPGlobalPaintTrack.h"
#include "api/project/KTPPipVideoTrack.h"
#include "api/project/KTPPipVideoTrackClip.h"
#include "api/project/KTPRollCaptionTrack.h"
#include "api/project/KTPStickerBaseTrack.h"
#include "api/project/KTPSubtitleTrack.h"
#include "api/project/KTPVideoTrack.h"
#include "api/project/KTPVideoTrackClip.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoEditorProject.h"
#include "api/project/ZanfoVideoParam.h"
#include "sdk/ZanfoError.h"

namespace zanfo {

class KTPManager {
  public:
    // Use initWithTaskPath; a manager made directly has a new project and no task folder.
    KTPManager() = default;

    // Makes the task folder (with "video" and "photo") and a new project; with loadProject, loads
    // the project file or migrates project.json. Nothing when loading was asked for and failed
    // ("load project error!!" logged).
    static std::shared_ptr<KTPManager> initWithTaskPath(const std::string& taskPath,
                                                        bool loadProject);

    // Loads the project file into the project; false when there is none or it does not load.
    bool load();
    // Migrates project.json into a new project as one batch, saves once (unless an outer batch
    // is open) and renames project.json to project.json.bak. False (logged), with the project
    // and the folder as they were, when there is no project.json or it reads as nothing; false
    // too when the project file could not be written (project.json then stays).
    bool loadOldProject();
    // Writes the project (with change) unless a batch is open; false inside a batch or when the
    // write failed.
    bool save();
    // Writes the project keeping its modification time, inside a batch too; false when the write
    // failed.
    bool saveWithoutChange();
    // Writes the project to its own file, then copies the task's files to the destination task.
    // The first error of either.
    std::optional<ZanfoError> saveTo(const std::string& destinationTaskPath);
    void beginUpdate();
    // Called on the saving thread after each write of the project file by save or
    // saveWithoutChange (the editor refreshes what other threads may read); empty for none.
    void setSaveObserver(std::function<void()> observer) { saveObserver_ = std::move(observer); }
    // Closes a batch (never below 0), then save.
    void commitUpdate();

    const std::shared_ptr<ZanfoEditorProject>& project() const { return project_; }
    void setProject(std::shared_ptr<ZanfoEditorProject> project) { project_ = std::move(project); }
    const std::shared_ptr<KTPFileSystem>& fileSystem() const { return fileSystem_; }
    void setFileSystem(std::shared_ptr<KTPFileSystem> fileSystem) {
        fileSystem_ = std::move(fileSystem);
    }
    int32_t updateCount() const { return updateCount_; }
    void setUpdateCount(int32_t count) { updateCount_ = count; }
    uint64_t debugClipIndex() const { return debugClipIndex_; }
    void setDebugClipIndex(uint64_t index) { debugClipIndex_ = index; }
    // The file system's paths; empty without one.
    std::string taskPath() const;
    std::string videoDir() const;
    std::string photoDir() const;
    std::string projectFile() const;

    // Main track. addVideoClip appends; with an index, inserts there when 0 <= index <= count.
    // No record, a start or duration that is not finite, or another index is refused (false,
    // logged, nothing written). Both lay the track out and save.
    bool addVideoClip(const std::shared_ptr<ZanfoClip>& clip);
    bool addVideoClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index);
    // Removes the clip at the index (deleting the first drops the transition into the second),
    // lays out and saves once; an index out of range changes nothing.
    void deleteVideoClipAtIndex(int64_t index);
    // Removes every main clip, lays out and saves; nothing without a main track.
    void deleteAllVideoClips();
    // Each main clip's record, in order; empty without a main track.
    std::vector<std::shared_ptr<ZanfoClip>> videoClips() const;
    // Each main clip's source path, in order (a clip without a path gives "").
    std::vector<std::string> videoUrls() const;
    int64_t videoClipCount() const;
    // The project's duration, seconds.
    double totalDuration() const;
    // The first main clip's rotation; 0 without one.
    int32_t firstClipVideoRotation() const;
    std::shared_ptr<KTPVideoTrackClip> mainVideoTrackClipWithId(int32_t mediaId) const;
    // Places the main clips one after the other from 0.
    void refreshVideoClipTimeline();
    // Each main clip takes its record's values again, then the track is laid out; saves once.
    void syncClips();

    // Transitions: clears the transition of clip index + 1 (the one between clips index and
    // index + 1), lays out and saves; false, changing nothing, when that clip does not exist.
    bool removeTransitionAtIndex(int32_t index);

    // Recorded parts. createNewClipFile makes an empty "<n>_<UUID>.mp4" in "video" and answers
    // its path (the project is not changed).
    std::string createNewClipFile();
    // A video record of the file (sizes truncated toward zero) appended to the main track.
    void appendVideoWithPath(const std::string& path, ZanfoSize size, double duration,
                             int32_t rotation);
    // Deletes the part file when it lies inside the task folder, then the clip.
    void deletePartAtIndex(int64_t index);
    void deleteLastPart();
    // Empties "video", then deleteAllVideoClips.
    void deleteAllPart();
    std::vector<std::string> clipsAbsolutePaths() const { return videoUrls(); }

    // Output. updateVideoSize stores the size truncated toward zero and saves, unless it equals
    // the stored one; a side that is not a number from 1 to INT32_MAX is refused (logged) and the
    // stored size stays.
    void updateVideoSize(ZanfoSize size);
    void updateWithVideoParam(const ZanfoVideoParam& param);

    // Picture-in-picture, transition, clip effect and action edits (KTPManagerClipEdits.cpp).
    // Each edit saves once (a move too); lookups and refusals write nothing. Refusals (a missing
    // argument, an index out of range, a time that is not finite, an action without a target)
    // are logged; ids that match nothing are not.

    // Picture-in-picture: the video tracks after the main one. Each track keeps its clips from
    // the latest timelineIn to the earliest (equal starts keep their order). The clip of a
    // controller is the first, in track then clip order, that holds that very controller.
    using PipClipBlock = std::function<void(const std::shared_ptr<KTPPipVideoTrack>& track,
                                            const std::shared_ptr<KTPPipVideoTrackClip>& clip)>;
    // The first picture-in-picture clip, in track then clip order, whose mediaId is the id.
    std::shared_ptr<KTPPipVideoTrackClip> pipVideoTrackClipWithId(int32_t mediaId) const;
    // A clip of the controller joins video track index + 1 (counted in 64 bits), or a new track
    // appended when there is no such track, however large the index. Refused without a main
    // track ("必须先添加主轨"), for a negative index and for a controller without a clip.
    void insertPipClip(const std::shared_ptr<ZanfoPipClipController>& controller, int32_t index);
    // The controller's clip takes its values again and its track is sorted; nothing without one.
    void updatePipClip(const std::shared_ptr<ZanfoPipClipController>& controller);
    // The controller's clip leaves its track, and a track left empty leaves the timeline; saved
    // when a clip was removed.
    void removePipClip(const std::shared_ptr<ZanfoPipClipController>& controller);
    // removePipClip then insertPipClip in one batch: one write. What insertPipClip refuses is
    // refused before anything is removed.
    void movePipClip(const std::shared_ptr<ZanfoPipClipController>& controller, int32_t index);
    // Calls the block once with the controller's clip and its track; nothing when there is none.
    void runWithPipClip(const std::shared_ptr<ZanfoPipClipController>& controller,
                        const PipClipBlock& block) const;

    // Transitions: the transition of main clip i + 1 joins clips i and i + 1
    // (removeTransitionAtIndex above takes it away).
    // Main clip index + 1 when clips index and index + 1 exist and the overlap is finite and not
    // longer than either clip's duration (compared in single precision, as times are stored);
    // nothing otherwise. Changes nothing.
    std::shared_ptr<KTPVideoTrackClip> clipCanApplyTransition(
        const std::shared_ptr<ZanfoTransitionEffect>& transition, int32_t index) const;
    // The clip's record takes the transition (none clears it), the clip takes the record again
    // and the main track is laid out; true. False without a clip or for an overlap that is not
    // finite.
    bool applyTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition,
                         const std::shared_ptr<KTPVideoTrackClip>& clip);
    // The clip's first transition effect; nothing without a clip.
    std::shared_ptr<KTPTransitionEffect> transitionEffect(
        const std::shared_ptr<KTPVideoTrackClip>& clip) const;
    // A new fade transition record with the overlap; the project is not touched.
    static std::shared_ptr<KTPTransitionFadeEffect> fadeEffectWithOverlapDuration(float seconds);

    // Clip effects of a main clip. updateAugmentation sets, on the clip and its record, type 0
    // brightness, 1 contrast, 2 saturation, 3 sharpness, 4 vignette; another type changes no
    // value but still saves. A value that is not finite is refused.
    void updateAugmentation(uint64_t type, float value,
                            const std::shared_ptr<KTPVideoTrackClip>& clip);
    void updateHorizontalFlip(bool horizontalFlip, const std::shared_ptr<KTPVideoTrackClip>& clip);
    // One blur background per public object (or per effectVid): the clip's one takes the
    // effect's values, else a new one is appended.
    void addBlurBackground(const std::shared_ptr<ZanfoEffectBlurBackground>& effect,
                           const std::shared_ptr<KTPVideoTrackClip>& clip);
    // Removes the first blur background of that effectId from the main clip of that mediaId.
    void deleteBlurBackground(int32_t streamId, int32_t effectId);
    // Appends a new running-display effect made from the public one, every call.
    void addRunningDisplayMode(const std::shared_ptr<ZanfoEffectRunningDisplayMode>& effect,
                               const std::shared_ptr<KTPVideoTrackClip>& clip);
    void deleteRunningDisplayMode(int32_t streamId, int32_t effectId);

    // Actions, by targetID: a stream action goes to the main clip of that mediaId, else to the
    // picture-in-picture clip of it; another goes to the first sticker track of that trackId,
    // else to every watermark and tail watermark of it (a doodle takes none: "涂鸦暂不支持动画").
    // A negative actionID, or a public kind without a record ("Need to new a action class?"),
    // changes nothing. deleteAction removes the first record of the actionID from the same
    // target (the first sticker track of the id ends the search) and saves when it removed one.
    void addAction(const std::shared_ptr<ZanfoAction>& action);
    void deleteAction(const std::shared_ptr<ZanfoAction>& action);

    // Filter, time effect, MV, paint and watermark edits (KTPManagerEffectEdits.cpp).
    // The timeline keeps at most one shader filter, one LUT filter, one MV, one time effect of a
    // known type (1..3), one paint, one watermark and one tail watermark: adding one replaces the
    // previous, and an add with its removal writes the file once. Kinds are told apart by exact
    // class. Adds answer false (logged) for no object or an empty path and change nothing; ids
    // and controllers that match no track change nothing and write nothing (but the LUT update).
    bool depre_addFilter(const std::shared_ptr<ZanfoEffectFilter>& filter);
    bool addSharderFilterController(const std::shared_ptr<ZanfoShaderFilterController>& controller);
    // Removes every shader filter track; saves when there was one.
    void deleteFilter();
    bool addLutFilterController(const std::shared_ptr<ZanfoLutFilterController>& controller);
    // Removes every LUT filter track; saves when there was one.
    void deleteLutFilter();
    // The first LUT filter track takes the controller's values; saves even without one.
    void updateLutFilterController(const std::shared_ptr<ZanfoLutFilterController>& controller);
    // LUT and shader controllers go to their own operations; any other object changes nothing.
    // A shader controller updates the first shader filter track and saves (nothing without one).
    bool addFilterWithController(const std::shared_ptr<ZanfoBaseFilterController>& controller);
    void removeFilterWithController(const std::shared_ptr<ZanfoBaseFilterController>& controller);
    void updateFilterWithController(const std::shared_ptr<ZanfoBaseFilterController>& controller);
    // The last animated filter track whose trackId (the filter's effectVid) is the id.
    std::shared_ptr<KTPEffectAnimationFilterTrack> animationFliterTrackWithId(
        int32_t trackId) const;
    bool addAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter);
    void updateAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter);
    void deleteAnimationFilter(int32_t trackId);
    // Replaces the first time track of a known type.
    bool addTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter);
    // Removes the first time track of a known type, or of type 0 with the filter's effectVid.
    void deleteTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter);
    // Removes every time track; animated filters after a reverse get their start and end times
    // back in order. Saves once, only when there was a time track.
    void deleteAllTimeFilters();
    // The first MV track.
    std::shared_ptr<KTPEffectMVTrack> currentMVTrack() const;
    bool addMV(const std::shared_ptr<ZanfoEffectMV>& mv);
    void deleteMV();
    // Mutes the current MV track and its public MV; nothing without one.
    void disableMVAudio();
    // The first paint track.
    std::shared_ptr<KTPGlobalPaintTrack> findPaint() const;
    // Sets (or makes) the paint track with the size, a copy of the lines and the image, whose
    // file is copied to the task's "paint.png" (a failed copy is logged and the track keeps the
    // image's own file).
    bool addPaint(const std::shared_ptr<ZanfoEffectImage>& image, ZanfoSize outputSize,
                  const KTPGlobalPaintTrack::LineList& linesData);
    // Removes the last paint track whose trackId is the image's effectVid.
    void deletePaint(const std::shared_ptr<ZanfoEffectImage>& image);
    // Removes the current (tail) watermark, then adds the image's when it has a path (its
    // displaySize as the track's output size). Saves when anything changed, removals included.
    void applyWatermark(const std::shared_ptr<ZanfoEffectImage>& image);
    void applyTailWatermark(const std::shared_ptr<ZanfoEffectImage>& image);

    // Audio, sticker and caption edits (KTPManagerAudioStickerEdits.cpp).
    //
    // The audio edits reach sound sources by stream identifier; an identifier n reaches, each
    // when it exists and in this order, the main clip whose mediaId is n, the audio clip whose
    // mediaId is n and the current MV track (the first MV effect track) when its audioStreamId
    // is n. Each source's record (effect list, weights) and public object (clip record, music,
    // MV) change together; a public voice effect or fade is the record's own object. An empty
    // list or identifiers that reach nothing change and write nothing (logged); otherwise an
    // edit writes once.
    //
    // Sticker tracks are found by stickerId in the timeline's sticker list, where the roll
    // captions and the older subtitle and bubble caption tracks live too. A sticker of a kind
    // other than 0 (image), 1 (animated) or 2 (caption) is refused (logged, nothing written).

    // Bits of audioIds' mask: main clips, audio clips, MV tracks.
    static constexpr uint64_t kAudioIdsMainClips = 1;
    static constexpr uint64_t kAudioIdsAudioClips = 2;
    static constexpr uint64_t kAudioIdsMVTracks = 4;
    // The main clips' mediaIds, then every audio clip's (tracks and clips in order), then every
    // MV track's audioStreamId, as the mask selects. Changes nothing.
    std::vector<int32_t> audioIds(uint64_t mask) const;
    // The first audio clip, tracks and clips in order, with that mediaId.
    std::shared_ptr<KTPAudioTrackClip> audioTrackClipWithId(int32_t mediaId) const;
    // A clip of the music in a new audio track of its own, then save. No music or an empty path
    // is refused (nothing, logged).
    std::shared_ptr<KTPAudioTrackClip> addAudioClip(const std::shared_ptr<ZanfoEffectMusic>& audio);
    // The first clip with that mediaId leaves its track, and a track left without clips goes
    // too; saves also when no clip matched.
    void deleteAudioClipWithId(int32_t mediaId);
    // Every reached source ends with exactly one voice effect: one new record of the effect,
    // shared by all of them (its public object is the caller's effect).
    void addAudioEffect(const std::shared_ptr<ZanfoAudioEffect>& effect,
                        const std::vector<int32_t>& ids);
    // Each reached source whose first voice effect has that type loses it.
    void deleteAudioEffect(int64_t effectType, const std::vector<int32_t>& ids);
    void setAudioWeight(int32_t weight, const std::vector<int32_t>& ids);
    // A main clip's record takes the weight too, so syncClips keeps it.
    void setAudioDenoise(int32_t weight, const std::vector<int32_t>& ids);
    // Each reached source's fade of that direction is replaced by one new record of the fade,
    // shared by all of them; the public object's fade becomes the caller's fade.
    void setAudioFade(const std::shared_ptr<ZanfoAudioFade>& fade, bool isIn,
                      const std::vector<int32_t>& ids);
    // Each reached source loses its first fade of that direction.
    void deleteAudioFade(bool isIn, const std::vector<int32_t>& ids);

    // The first sticker track with that stickerId.
    std::shared_ptr<KTPStickerBaseTrack> findStickerWithId(int32_t stickerId) const;
    // The track of the sticker's stickerId, else a new empty track of its kind appended to the
    // sticker tracks. Does not save; nothing for no sticker or an unknown kind.
    std::shared_ptr<KTPStickerBaseTrack> _addSticker(const std::shared_ptr<ZanfoSticker>& sticker);
    // _addSticker, then the track takes the sticker's values; saves.
    std::shared_ptr<KTPStickerBaseTrack> addSticker(const std::shared_ptr<ZanfoSticker>& sticker);
    // As addSticker with the controller's sticker; the track keeps the controller.
    std::shared_ptr<KTPStickerBaseTrack> addStickerWithController(
        const std::shared_ptr<ZanfoRenderBaseController>& controller);
    // The track of the sticker's stickerId takes its values and saves; nothing without one.
    std::shared_ptr<KTPStickerBaseTrack> updateSticker(
        const std::shared_ptr<ZanfoSticker>& sticker);
    // The track with that stickerId leaves the sticker tracks (saved); nothing without one.
    std::shared_ptr<KTPStickerBaseTrack> removeSticker(int32_t stickerId);
    // The older pasters as stickers (addSticker); the track keeps the paster in memory.
    std::shared_ptr<KTPStickerBaseTrack> addImagePaster(
        const std::shared_ptr<ZanfoEffectStaticImage>& image);
    std::shared_ptr<KTPStickerBaseTrack> addGifPaster(
        const std::shared_ptr<ZanfoEffectPaster>& paster);
    // The caption track of the paster's originVid takes its values when it is of the paster's
    // kind; a track of another kind with that id is replaced by a new one at the end. Saves.
    std::shared_ptr<KTPSubtitleTrack> addSubtitle(
        const std::shared_ptr<ZanfoEffectSubtitle>& subtitle);
    std::shared_ptr<KTPBubbleCaptionTrack> addBubbleCaption(
        const std::shared_ptr<ZanfoEffectCaption>& caption);
    // Every roll-caption track leaves the sticker tracks; saved when there was one.
    std::vector<std::shared_ptr<KTPRollCaptionTrack>> removeAllRollCaptions();
    // One roll-caption track holding the items replaces every other, appended at the end; one
    // write.
    void updateRollCaptionList(
        const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>& items);

  private:
    // The main track, made when there is none and `create`.
    std::shared_ptr<KTPVideoTrack> mainTrack(bool create);

    std::shared_ptr<ZanfoEditorProject> project_ = std::make_shared<ZanfoEditorProject>();
    std::shared_ptr<KTPFileSystem> fileSystem_;
    int32_t updateCount_ = 0;
    uint64_t debugClipIndex_ = 0;
    std::function<void()> saveObserver_;
};

}  // namespace zanfo
