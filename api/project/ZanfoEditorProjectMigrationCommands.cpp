// The migration of an older project: its steps and the replayed commands as manager edits.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "api/project/KTPFileSystem.h"
#include "api/project/KTPGlobalWatermarkTrack.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoEditorProjectMigration.h"
#include "api/project/ZanfoProjectClient.h"
#include "api/project/ZanfoProjectJson.h"
#include "engine/core/log/UmbLog.h"
#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace {

constexpr const char* kMigrationCommandTag = "ZanfoEditorProjectMigration";

// Augmentation kinds of updateAugmentation, in the order the clip's values are applied.
constexpr uint64_t kMigrationCommandBrightness = 0;
constexpr uint64_t kMigrationCommandContrast = 1;
constexpr uint64_t kMigrationCommandSaturation = 2;
constexpr uint64_t kMigrationCommandSharpness = 3;
constexpr uint64_t kMigrationCommandVignette = 4;

using MigrationCommandRecords = std::vector<std::shared_ptr<KTPAction>>;

// Compares addresses, not values: two actions with equal settings count as different. Null records
// are passed over.
bool MigrationCommandHolds(MigrationCommandRecords& records, const ZanfoAction* action) {
    for (const std::shared_ptr<KTPAction>& record : records)
        if (record && record->nativeAction().get() == action) return true;
    return false;
}

// Whether the target already holds a record of that very action: a main clip's record and a
// sticker converted from a paster take the object's actions when they are added.
bool MigrationCommandFiled(KTPManager& mgr, const ZanfoAction& action) {
    // Expects the target id and the stream flag to be set already, as commandDidLoadWithObj does;
    // the flag picks where to look. A stream action is sought in the main clip of that id alone,
    // any other in the stickers first and the watermarks after.
    const int32_t target = action.targetID();
    if (action.isStream()) {
        std::shared_ptr<KTPVideoTrackClip> clip = mgr.mainVideoTrackClipWithId(target);
        return clip && MigrationCommandHolds(clip->internalActions(), &action);
    }
    for (const std::shared_ptr<KTPStickerTrack>& track :
         mgr.project()->timeline()->internalStickerTracks()) {
        auto sticker = std::dynamic_pointer_cast<KTPStickerBaseTrack>(track);
        // The first sticker track with this id settles the answer, even when it is no. With target
        // 7 and a sticker track 7 that lacks the action, the result is false at once and no
        // watermark is looked at.
        if (sticker && sticker->trackId() == target)
            return MigrationCommandHolds(sticker->internalActions(), &action);
    }
    for (const std::shared_ptr<KTPGlobalTrack>& track :
         mgr.project()->timeline()->internalGlobalTracks()) {
        auto watermark = std::dynamic_pointer_cast<KTPGlobalWatermarkTrack>(track);
        // Here an id match alone does not end the search: a watermark that lacks the action lets
        // the loop go on.
        if (watermark && watermark->trackId() == target &&
            MigrationCommandHolds(watermark->internalActions(), &action))
            return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<ZanfoEditorProjectMigration> ZanfoEditorProjectMigration::initWithMgr(
    KTPManager& mgr) {
    return std::make_shared<ZanfoEditorProjectMigration>(mgr);
}

bool ZanfoEditorProjectMigration::migrateWithFilePath(const std::string& taskPath) {
    // The client would make an empty project.json where there is none.
    std::error_code error;
    // The error_code overload reports failure without throwing: a path that cannot be queried
    // reads as no file and takes the same exit.
    if (!std::filesystem::is_regular_file(KTPFileSystem::OldProjectFilePath(taskPath), error)) {
        UMB_LOGE(kMigrationCommandTag, "migrateWithFilePath: no project.json in %s",
                 taskPath.c_str());
        return false;
    }
    std::shared_ptr<ZanfoProjectClient> client = ZanfoProjectClient::initWithPath(taskPath);
    if (!client) {
        UMB_LOGE(kMigrationCommandTag, "migrateWithFilePath: no client for %s", taskPath.c_str());
        return false;
    }
    const std::shared_ptr<ZanfoProjectJson> project = client->projectJson();
    // This is the last check that can refuse. It has to stay ahead of the steps below, which edit
    // the manager and have no way to undo it.
    if (!project || !project->readFromDictionary()) {
        UMB_LOGE(kMigrationCommandTag, "migrateWithFilePath: %s/project.json reads as nothing",
                 taskPath.c_str());
        return false;
    }
    // The weak pointer is empty unless a shared_ptr owns this object, which initWithMgr provides.
    client->setLoaderDelegate(weak_from_this());
    // The order is needed. The configuration comes first because the replay takes the output size
    // from it for watermarks and paints; the clips come next because commands look up main clips
    // by stream id and would find none before.
    migrateConfig(*project);
    migrateMediaClips(*project);
    client->loadAllCommands();
    return true;
}

void ZanfoEditorProjectMigration::migrateConfig(ZanfoProjectJson& project) {
    // Edits the shared object in place instead of replacing it, so a timeline that holds the same
    // configuration sees the new values without setConfig.
    const std::shared_ptr<KTPConfig>& config = mgr_.project()->config();
    config->setGOP(project.gop());
    config->setVideoQuality(project.videoQuality());
    config->setBitrate(project.bitrate());
    // Truncated toward zero; out of range (or NaN) the frame rate stays as it was.
    const double fps = project.fps();
    // Both bounds are exclusive and exact in a double, so an accepted value still fits once its
    // fraction is cut: 2147483647.9 gives 2147483647, -2147483648.5 gives -2147483648. NaN fails
    // both comparisons. The test must precede the cast, which is undefined for values that do not
    // fit.
    if (fps > -2147483649.0 && fps < 2147483648.0)
        config->setFPS(static_cast<int32_t>(fps));
    else
        UMB_LOGW(kMigrationCommandTag, "migrateConfig: frame rate %g is unusable; %d stays", fps,
                 config->FPS());
    config->setVideoCodec(project.codecType());
    config->setOutputWidth(project.outputWidth());
    config->setOutputHeight(project.outputHeight());
    config->setMute(project.mute());
    config->setVolume(project.primaryAudioVolume());
    config->setBackgroundColor(pemrik_colorWithDecimal(project.renderBackgroundColor()));
    config->setDisplayMode(project.scaleMode());
}

void ZanfoEditorProjectMigration::migrateMediaClips(ZanfoProjectJson& project) {
    auto& tracks = project.trackList();
    // A project without tracks, or with a null first one, adds no clips but does not fail: the
    // replay still runs and migrateWithFilePath answers true.
    if (tracks.empty() || !tracks.front()) return;
    for (const std::shared_ptr<ZanfoClip>& clip : tracks.front()->clipList())
        mgr_.addVideoClip(clip);
}

ZanfoSize ZanfoEditorProjectMigration::outputSize() const {
    const std::shared_ptr<KTPConfig>& config = mgr_.project()->config();
    return {static_cast<double>(config->outputWidth()),
            static_cast<double>(config->outputHeight())};
}

ZanfoSize ZanfoEditorProjectMigration::displaySizeFromPaster(
    const ZanfoEffectPasterBase& paster) const {
    const ZanfoSize& size = paster.displaySize();
    // Only an exact 0 x 0 counts as unset. With an output of 1280 x 720, 0 x 0 gives 1280 x 720,
    // while 0 x 480 is returned unchanged.
    if (size.width == 0.0 && size.height == 0.0) return outputSize();
    return size;
}

void ZanfoEditorProjectMigration::commandDidLoadWithMV(const std::shared_ptr<ZanfoEffectMV>& mv) {
    mgr_.addMV(mv);
}

void ZanfoEditorProjectMigration::commandDidLoadWithPaster(
    const std::shared_ptr<ZanfoEffectPaster>& paster) {
    // A null result has been logged by the conversion and adds nothing; the replay is not stopped
    // by it.
    if (std::shared_ptr<ZanfoGifSticker> sticker = MigrateGif(paster)) mgr_.addSticker(sticker);
}

void ZanfoEditorProjectMigration::commandDidLoadWithStaticImage(
    const std::shared_ptr<ZanfoEffectStaticImage>& image) {
    if (std::shared_ptr<ZanfoImageSticker> sticker = MigrateStaticImage(image))
        mgr_.addSticker(sticker);
}

void ZanfoEditorProjectMigration::commandDidLoadWithSubtitle(
    const std::shared_ptr<ZanfoEffectSubtitle>& subtitle) {
    mgr_.addSubtitle(subtitle);
}

void ZanfoEditorProjectMigration::commandDidLoadWithCaption(
    const std::shared_ptr<ZanfoEffectCaption>& caption) {
    mgr_.addBubbleCaption(caption);
}

void ZanfoEditorProjectMigration::commandDidLoadWithNewCaption(
    const std::shared_ptr<ZanfoSticker>& sticker) {
    mgr_.addSticker(sticker);
}

void ZanfoEditorProjectMigration::commandDidLoadWithFilter(const std::string& path) {
    if (path.empty()) return;
    mgr_.depre_addFilter(ZanfoEffect::initWithFile<ZanfoEffectFilter>(path));
}

void ZanfoEditorProjectMigration::commandDidLoadWithMusic(
    const std::shared_ptr<ZanfoEffectMusic>& music) {
    mgr_.addAudioClip(music);
}

void ZanfoEditorProjectMigration::commandDidLoadWithDub(
    const std::shared_ptr<ZanfoEffectDub>& dub) {
    mgr_.addAudioClip(dub);
}

void ZanfoEditorProjectMigration::commandDidLoadWithVolume(int32_t volume, int32_t mainVolume,
                                                           bool mute, int32_t denoise) {
    (void)mainVolume;
    const std::shared_ptr<KTPConfig>& config = mgr_.project()->config();
    // Overwrites the volume and mute that migrateConfig took from the project, since the replay
    // runs later.
    config->setVolume(volume);
    config->setMute(mute);
    const std::vector<int32_t> ids = mgr_.audioIds(KTPManager::kAudioIdsMainClips);
    // The weight goes to the main clips present at this moment, so they must have been added
    // before; with none, the call is skipped rather than made with an empty id list.
    if (!ids.empty()) mgr_.setAudioDenoise(denoise, ids);
}

void ZanfoEditorProjectMigration::commandDidLoadWithWatermark(
    const std::shared_ptr<ZanfoEffectImage>& image) {
    if (!image) return;
    image->setDisplaySize(outputSize());
    mgr_.applyWatermark(image);
}

void ZanfoEditorProjectMigration::commandDidLoadWithTailWatermark(
    const std::shared_ptr<ZanfoEffectImage>& image) {
    if (!image) return;
    image->setDisplaySize(outputSize());
    mgr_.applyTailWatermark(image);
}

void ZanfoEditorProjectMigration::commandDidLoadWithPaint(
    const std::shared_ptr<ZanfoEffectImage>& image) {
    if (!image) return;
    mgr_.addPaint(image, displaySizeFromPaster(*image), {});
}

void ZanfoEditorProjectMigration::commandDidLoadWithAnimationFilter(
    const std::shared_ptr<ZanfoEffectFilter>& filter) {
    mgr_.addAnimationFilter(filter);
}

void ZanfoEditorProjectMigration::commandDidLoadWithTimeFilter(
    const std::shared_ptr<ZanfoEffectTimeFilter>& filter) {
    mgr_.addTimeFilter(filter);
}

void ZanfoEditorProjectMigration::commandDidLoadWithRunningDisplayMode(
    const std::shared_ptr<ZanfoEffectRunningDisplayMode>& mode) {
    // A null effect is dropped silently, a missing clip with an error line; neither stops the
    // replay.
    if (!mode) return;
    std::shared_ptr<KTPVideoTrackClip> clip = mgr_.mainVideoTrackClipWithId(mode->targetStreamId());
    if (!clip) {
        UMB_LOGE(kMigrationCommandTag, "%s (running display mode, stream %d)", kMissingStreamError,
                 mode->targetStreamId());
        return;
    }
    mgr_.addRunningDisplayMode(mode, clip);
}

void ZanfoEditorProjectMigration::commandDidLoadWithBlurBackground(
    const std::shared_ptr<ZanfoEffectBlurBackground>& blur) {
    if (!blur) return;
    std::shared_ptr<KTPVideoTrackClip> clip = mgr_.mainVideoTrackClipWithId(blur->targetStreamId());
    if (!clip) {
        UMB_LOGE(kMigrationCommandTag, "%s (blur background, stream %d)", kMissingStreamError,
                 blur->targetStreamId());
        return;
    }
    mgr_.addBlurBackground(blur, clip);
}

void ZanfoEditorProjectMigration::commandDidLoadWithRenderBackgroundColor(uint64_t color) {
    mgr_.project()->config()->setBackgroundColor(pemrik_colorWithDecimal(color));
}

void ZanfoEditorProjectMigration::commandDidLoadWithObj(const ZanfoActionProtocol& object,
                                                        const ActionList* actions) {
    if (!actions) return;
    for (const std::shared_ptr<ZanfoAction>& action : *actions) {
        if (!action) continue;
        // Both fields are stamped before the check, as MigrationCommandFiled reads them to choose
        // where to look. An object with node id 7 that is no video stream gives target 7 and a
        // search among stickers and watermarks.
        action->setTargetID(object.getNodeID());
        action->setIsStream(object.isVideoStream());
        // Filed once: the clip or sticker may have taken it already.
        if (!MigrationCommandFiled(mgr_, *action)) mgr_.addAction(action);
    }
}

void ZanfoEditorProjectMigration::commandDidLoadWithClip(const std::shared_ptr<ZanfoClip>& clip) {
    if (!clip) return;
    // Voice effects and fades are addressed by this id whether or not the clip is on the main
    // track; only the colour values need the main clip itself.
    const std::vector<int32_t> ids{clip->streamId()};
    for (const std::shared_ptr<ZanfoAudioEffect>& entry : clip->audioEffects()) {
        if (!entry) continue;
        // A new object with just the weight and type is handed over, so the manager's effect and
        // the clip's own entry stay separate objects.
        auto effect = std::make_shared<ZanfoAudioEffect>();
        effect->setWeight(entry->weight());
        effect->setType(entry->type());
        mgr_.addAudioEffect(effect, ids);
    }
    if (std::shared_ptr<KTPVideoTrackClip> main = mgr_.mainVideoTrackClipWithId(clip->streamId())) {
        mgr_.updateAugmentation(kMigrationCommandBrightness, clip->brightnessValue(), main);
        mgr_.updateAugmentation(kMigrationCommandContrast, clip->contrastValue(), main);
        mgr_.updateAugmentation(kMigrationCommandSaturation, clip->saturationValue(), main);
        mgr_.updateAugmentation(kMigrationCommandSharpness, clip->sharpnessValue(), main);
        mgr_.updateAugmentation(kMigrationCommandVignette, clip->vignetteValue(), main);
    }
    // Each entry pairs the address of the clip's own fade pointer with its direction, true for in,
    // so one loop serves both ends. The addresses are good only while the clip lives.
    const std::pair<const std::shared_ptr<ZanfoAudioFade>*, bool> fades[] = {
        {&clip->fadeIn(), true}, {&clip->fadeOut(), false}};
    for (const auto& [held, isIn] : fades) {
        if (*held) {
            auto fade = std::make_shared<ZanfoAudioFade>();
            fade->setShape((*held)->shape());
            fade->setDuration((*held)->duration());
            mgr_.setAudioFade(fade, isIn, ids);
        } else {
            // A missing fade is an order to remove, so that a fade already set for this id does
            // not outlast the replay.
            mgr_.deleteAudioFade(isIn, ids);
        }
    }
}

void ZanfoEditorProjectMigration::commandDidLoadWithRollCaptionList(
    const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>& list) {
    mgr_.updateRollCaptionList(list);
}

}  // namespace zanfo
