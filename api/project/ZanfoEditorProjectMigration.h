#pragma once
// Carries an edit of the older project into the current model.
//
// migrateWithFilePath reads the task folder's project.json through a ZanfoProjectClient, copies
// its output settings into the manager's configuration (migrateConfig), appends the first track's
// clips to the main track (migrateMediaClips), then receives the client's replay as its
// ZanfoCommandLoaderDelegate: each command becomes the manager's edits (addMV, addSticker,
// addSubtitle, addBubbleCaption, depre_addFilter, addAudioClip, applyWatermark, addPaint, ...).
// It answers false, changing nothing (no file is made), when project.json is missing or reads as
// nothing (empty, not a JSON object). It neither saves nor batches: the caller
// (KTPManager::loadOldProject) does. Values are taken as the older project holds them: fps
// truncates (29.97 gives 29), the background colour is the low 32 bits as 0xAARRGGBB. A paint
// whose display size is 0 x 0 takes the output size; watermarks always do. A running display mode
// or blur background whose targetStreamId names no main clip adds nothing (logged
// "迁移出错，找不到对应的流"). An empty filter path stands for no filter. Frame animations are
// aimed at their object's node id (a clip's streamId, a paster's effect id) and filed once: those
// a main clip or converted sticker took when it was added are not added again.
//
// The class operations convert between the pasters of the older interface and the stickers that
// replace them, in both directions; geometry, rotation and times keep their units (display
// pixels, radians, seconds).
//
// MigrateStaticImage makes a ZanfoImageSticker over the paster's path, MigrateGif a
// ZanfoGifSticker over its folder; each sticker gets apiVersion -1 and the paster's originVid as
// its stickerId, then fillSticker. No paster, a paster without a path, or a template that does not
// read gives nothing and a log line.
// MigrateToStaticImage makes a ZanfoEffectStaticImage over the sticker's image (initWithFile, the
// file is not read), MigrateToGif a ZanfoEffectPaster read from the sticker's folder; each paster
// gets the sticker's stickerId as originVid, then fillPaster. No sticker gives an empty paster of
// the kind (no path, originVid 0, every value 0) and a log line; a folder that no longer reads as a
// package gives nothing and a log line.
//
// fillSticker: display size (before centre and size, so no re-layout outlives it), nodeId from
// the paster's node id, centre from position, size, rotation, mirroring, start, duration as end
// minus start, and a copy of the paster's action list (the same action objects). fillPaster: the
// reverse, end as start plus duration, the sticker's actions as the paster's list; the paster's
// node id stays.
//
// Not thread-safe: runs on the manager's thread, and the objects converted belong to it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoGeometry.h"
#include "api/edit/objects/ZanfoGifSticker.h"
#include "api/edit/objects/ZanfoImageSticker.h"
#include "api/project/ZanfoCommandLoaderDelegate.h"

namespace zanfo {

class KTPManager;
class ZanfoProjectJson;

class ZanfoEditorProjectMigration
    : public ZanfoCommandLoaderDelegate,
      public std::enable_shared_from_this<ZanfoEditorProjectMigration> {
  public:
    // The apiVersion of a sticker converted from a paster.
    static constexpr int32_t kMigratedApiVersion = -1;
    // Logged when a command names a stream that no main clip has.
    static constexpr const char* kMissingStreamError = "迁移出错，找不到对应的流";

    // Use initWithMgr; the manager must outlive the migration.
    explicit ZanfoEditorProjectMigration(KTPManager& mgr) : mgr_(mgr) {}
    static std::shared_ptr<ZanfoEditorProjectMigration> initWithMgr(KTPManager& mgr);

    KTPManager& mgr() const { return mgr_; }
    // False, with a log line, when the task's project.json read as nothing.
    bool migrateWithFilePath(const std::string& taskPath);
    void migrateConfig(ZanfoProjectJson& project);
    void migrateMediaClips(ZanfoProjectJson& project);
    // The configuration's output size.
    ZanfoSize outputSize() const;
    // The paster's display size, or the output size when both of its sides are exactly 0.
    ZanfoSize displaySizeFromPaster(const ZanfoEffectPasterBase& paster) const;

    void commandDidLoadWithMV(const std::shared_ptr<ZanfoEffectMV>& mv) override;
    void commandDidLoadWithPaster(const std::shared_ptr<ZanfoEffectPaster>& paster) override;
    void commandDidLoadWithSubtitle(const std::shared_ptr<ZanfoEffectSubtitle>& subtitle) override;
    void commandDidLoadWithCaption(const std::shared_ptr<ZanfoEffectCaption>& caption) override;
    void commandDidLoadWithFilter(const std::string& path) override;
    void commandDidLoadWithMusic(const std::shared_ptr<ZanfoEffectMusic>& music) override;
    void commandDidLoadWithDub(const std::shared_ptr<ZanfoEffectDub>& dub) override;
    // volume and mute go to the configuration; the denoise weight to every main clip; the mix
    // volume is not used.
    void commandDidLoadWithVolume(int32_t volume, int32_t mainVolume, bool mute,
                                  int32_t denoise) override;
    void commandDidLoadWithWatermark(const std::shared_ptr<ZanfoEffectImage>& image) override;
    void commandDidLoadWithTailWatermark(const std::shared_ptr<ZanfoEffectImage>& image) override;
    void commandDidLoadWithPaint(const std::shared_ptr<ZanfoEffectImage>& image) override;
    void commandDidLoadWithStaticImage(
        const std::shared_ptr<ZanfoEffectStaticImage>& image) override;
    void commandDidLoadWithAnimationFilter(
        const std::shared_ptr<ZanfoEffectFilter>& filter) override;
    void commandDidLoadWithTimeFilter(
        const std::shared_ptr<ZanfoEffectTimeFilter>& filter) override;
    void commandDidLoadWithRunningDisplayMode(
        const std::shared_ptr<ZanfoEffectRunningDisplayMode>& mode) override;
    void commandDidLoadWithBlurBackground(
        const std::shared_ptr<ZanfoEffectBlurBackground>& blur) override;
    void commandDidLoadWithRenderBackgroundColor(uint64_t color) override;
    void commandDidLoadWithObj(const ZanfoActionProtocol& object,
                               const ActionList* actions) override;
    // The clip's voice effects, colour adjustments (when it is a main clip) and both fades (set,
    // or removed when it has none) by its streamId; the clip itself came with migrateMediaClips.
    void commandDidLoadWithClip(const std::shared_ptr<ZanfoClip>& clip) override;
    void commandDidLoadWithRollCaptionList(
        const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>& list) override;
    void commandDidLoadWithNewCaption(const std::shared_ptr<ZanfoSticker>& sticker) override;

    static std::shared_ptr<ZanfoImageSticker> MigrateStaticImage(
        const std::shared_ptr<ZanfoEffectStaticImage>& paster);
    static std::shared_ptr<ZanfoGifSticker> MigrateGif(
        const std::shared_ptr<ZanfoEffectPaster>& paster);
    static std::shared_ptr<ZanfoEffectStaticImage> MigrateToStaticImage(
        const std::shared_ptr<ZanfoImageSticker>& sticker);
    static std::shared_ptr<ZanfoEffectPaster> MigrateToGif(
        const std::shared_ptr<ZanfoGifSticker>& sticker);

    static void fillSticker(ZanfoSticker& sticker, const ZanfoEffectPasterBase& paster);
    static void fillPaster(ZanfoEffectPasterBase& paster, const ZanfoSticker& sticker);

  private:
    KTPManager& mgr_;
};

}  // namespace zanfo
