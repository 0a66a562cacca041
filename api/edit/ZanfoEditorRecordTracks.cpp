// The recording twins of ZanfoEditor (ZanfoEditor.h) that keep tracks and pictures: effects,
// stickers and older pasters, paint, watermarks and picture-in-picture clips. The guard, the
// refusal lines and the batch are ZanfoEditorRecord.cpp's.
#include <algorithm>
#include <cstdarg>
#include <memory>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorRecordSupport.h"
#include "api/project/KTPBlurBackgroundEffect.h"
#include "api/project/KTPEffectTimeTrack.h"
#include "api/project/KTPRunningDisplayEffect.h"
#include "api/project/KTPTimeline.h"

namespace zanfo {
namespace {

// Whether the main clip of the stream holds an effect of the kind with that effect id.
template <typename Effect>
bool RecordHoldsClipEffect(const KTPManager& manager, int32_t streamId, int32_t effectId) {
    // A stream id that matches no main clip counts as holding no effect, so the delete twins
    // refuse it just as they refuse an unknown effect id.
    std::shared_ptr<KTPVideoTrackClip> clip = manager.mainVideoTrackClipWithId(streamId);
    if (!clip) return false;
    const std::vector<std::shared_ptr<KTPEffect>>& effects = clip->internalEffects();
    // Both the kind and the id must match, because one clip's list mixes blur backgrounds, running
    // display modes and audio effects. With only the id compared, a running display mode numbered
    // 4 would pass for blur background 4. A null entry fails the cast, and the && then stops
    // before effectId() is read.
    return std::any_of(effects.begin(), effects.end(), [effectId](const auto& effect) {
        return dynamic_cast<const Effect*>(effect.get()) && effect->effectId() == effectId;
    });
}

// Whether KTPManager::deleteTimeFilter finds a track to remove for the filter.
bool RecordHoldsTimeFilter(const KTPManager& manager, const ZanfoEffectTimeFilter& filter) {
    // The callers got their manager from RecordingManager, which gives none without a project, so
    // project() can be followed here.
    const auto& tracks = manager.project()->timeline()->internalEffectTracks();
    return std::any_of(tracks.begin(), tracks.end(), [&filter](const auto& track) {
        auto time = std::dynamic_pointer_cast<KTPEffectTimeTrack>(track);
        // The id matters only for a track whose time type is 0; a track of another time type
        // matches whatever its id. For a filter with effectVid 7, a type 0 track with id 5 does
        // not match, while a type 1 track with id 5 does. This has to stay in step with what
        // deleteTimeFilter removes, or the twin would refuse a removal that could be done.
        return time && (time->timeType() != 0 || time->trackId() == filter.effectVid());
    });
}

bool RecordHoldsPaint(const KTPManager& manager, int32_t effectVid) {
    // Paint lives among the global tracks of the timeline, not in the effect tracks that the time
    // filter check walks.
    const auto& tracks = manager.project()->timeline()->internalGlobalTracks();
    return std::any_of(tracks.begin(), tracks.end(), [effectVid](const auto& track) {
        // The cast keeps a global track of another kind that happens to carry the same id from
        // passing for paint.
        return std::dynamic_pointer_cast<KTPGlobalPaintTrack>(track) &&
               track->trackId() == effectVid;
    });
}

bool RecordHoldsPipClip(const KTPManager& manager,
                        const std::shared_ptr<ZanfoPipClipController>& controller) {
    // The lookup is the manager's own: the flag turns true only if runWithPipClip calls back with
    // a clip for the controller. The lambda writes this local by reference, so it relies on the
    // callback running before runWithPipClip returns.
    bool found = false;
    manager.runWithPipClip(controller, [&found](const auto&, const auto&) { found = true; });
    return found;
}
}  // namespace

// ---- Effects ----

void ZanfoEditor::proj_addTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter) {
    // The manager is asked for before the filter is tested, so during replay the twin stays silent
    // even for a null filter. Outside replay a null filter logs "no time filter".
    KTPManager* manager = detail::RecordingManagerFor(*this, __func__, filter, "time filter");
    if (!manager) return;
    manager->addTimeFilter(filter);
}

void ZanfoEditor::proj_deleteTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter) {
    // Plain RecordingManager is used because the null filter is refused below, together with the
    // missing track.
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // The null test must stay first, since the lookup dereferences the filter.
    if (!filter || !RecordHoldsTimeFilter(*manager, *filter)) {
        RECORD_REFUSED("%s; nothing recorded",
                       filter ? "no time effect track to remove" : "no time filter");
        return;
    }
    manager->deleteTimeFilter(filter);
}

void ZanfoEditor::proj_deleteAllTimeFilters() {
    // There is no argument to check, and an empty timeline is not refused: the manager gets the
    // call whatever tracks it holds.
    if (KTPManager* manager = detail::RecordingManager(*this, __func__))
        manager->deleteAllTimeFilters();
}

void ZanfoEditor::proj_addAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // The path is optional, and value_or makes a missing path and an empty one the same case.
    // Either is refused, so no animated filter is recorded without the resource that replay would
    // have to load.
    if (!filter || filter->path().value_or("").empty()) {
        RECORD_REFUSED("%s; nothing recorded", filter ? "the filter has no path" : "no filter");
        return;
    }
    manager->addAnimationFilter(filter);
}

void ZanfoEditor::proj_updateAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // An update needs a track already recorded under the filter's effectVid; it does not add one.
    // A filter that was never recorded is refused here.
    if (!filter || !manager->animationFliterTrackWithId(filter->effectVid())) {
        // Two calls instead of one with a conditional text, because the first message prints an id
        // that can be read only from a filter that exists.
        if (filter)
            RECORD_REFUSED("no animated filter track %d; nothing recorded", filter->effectVid());
        else
            RECORD_REFUSED("no filter; nothing recorded");
        return;
    }
    manager->updateAnimationFilter(filter);
}

void ZanfoEditor::proj_deleteAnimationFilter(int32_t effectId) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // The id is checked before the delete, so an unknown one leaves a log line and the record as
    // it was.
    if (!manager->animationFliterTrackWithId(effectId)) {
        RECORD_REFUSED("no animated filter track %d; nothing recorded", effectId);
        return;
    }
    manager->deleteAnimationFilter(effectId);
}

void ZanfoEditor::proj_addBlurBackground(const std::shared_ptr<ZanfoEffectBlurBackground>& effect,
                                         const std::shared_ptr<KTPVideoTrackClip>& clip) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // With both missing, the message names the effect, as it is tested first in the conditional.
    if (!effect || !clip) {
        RECORD_REFUSED("%s; nothing recorded", effect ? "no clip" : "no effect");
        return;
    }
    // The effect belongs to the stream it targets: recorded on another clip it would be replayed
    // there.
    if (effect->targetStreamId() != clip->mediaId()) {
        // For example, an effect that targets stream 3 given with a clip whose mediaId is 5 is
        // refused, and both numbers are logged. Replay keeps the two equal by setting the effect's
        // target to the clip's current mediaId before it applies the effect.
        RECORD_REFUSED("the effect targets stream %d, the clip is stream %d; nothing recorded",
                       effect->targetStreamId(), clip->mediaId());
        return;
    }
    manager->addBlurBackground(effect, clip);
}

void ZanfoEditor::proj_deleteBlurBackground(int32_t streamId, int32_t effectId) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // The template argument limits the search to blur backgrounds, so an id that belongs to
    // another effect on the same clip is refused here and never reaches the blur delete.
    if (!RecordHoldsClipEffect<KTPBlurBackgroundEffect>(*manager, streamId, effectId)) {
        RECORD_REFUSED("no blur background %d on stream %d; nothing recorded", effectId, streamId);
        return;
    }
    manager->deleteBlurBackground(streamId, effectId);
}

void ZanfoEditor::proj_addRunningDisplayMode(
    const std::shared_ptr<ZanfoEffectRunningDisplayMode>& effect,
    const std::shared_ptr<KTPVideoTrackClip>& clip) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    if (!effect || !clip) {
        RECORD_REFUSED("%s; nothing recorded", effect ? "no clip" : "no effect");
        return;
    }
    // The rule of proj_addBlurBackground holds here too: the record is stored on the clip, and
    // replay aims it at that clip's stream, so a mismatch would move the effect to another clip.
    if (effect->targetStreamId() != clip->mediaId()) {
        RECORD_REFUSED("the effect targets stream %d, the clip is stream %d; nothing recorded",
                       effect->targetStreamId(), clip->mediaId());
        return;
    }
    manager->addRunningDisplayMode(effect, clip);
}

void ZanfoEditor::proj_deleteRunningDisplayMode(int32_t streamId, int32_t effectId) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // The stream id is the clip's current mediaId and the effect id the one last stored in the
    // record. Replay renews both, so ids kept from before a replay may be refused here.
    if (!RecordHoldsClipEffect<KTPRunningDisplayEffect>(*manager, streamId, effectId)) {
        RECORD_REFUSED("no running display mode %d on stream %d; nothing recorded", effectId,
                       streamId);
        return;
    }
    manager->deleteRunningDisplayMode(streamId, effectId);
}

void ZanfoEditor::proj_addMV(const std::shared_ptr<ZanfoEffectMV>& mv) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // A missing path and an empty one are refused alike, as for animated filters.
    if (!mv || mv->path().value_or("").empty()) {
        RECORD_REFUSED("%s; nothing recorded", mv ? "the MV has no path" : "no MV");
        return;
    }
    manager->addMV(mv);
}

void ZanfoEditor::proj_deleteMV() {
    // No check for a recorded MV is made first; the manager gets the call either way.
    if (KTPManager* manager = detail::RecordingManager(*this, __func__)) manager->deleteMV();
}

void ZanfoEditor::proj_disableMVAudio() {
    if (KTPManager* manager = detail::RecordingManager(*this, __func__)) manager->disableMVAudio();
}

void ZanfoEditor::proj_addFilterWithController(
    const std::shared_ptr<ZanfoBaseFilterController>& controller) {
    // The controller's presence is the only condition tested here. Its kind and contents go to the
    // manager unexamined.
    KTPManager* manager =
        detail::RecordingManagerFor(*this, __func__, controller, "filter controller");
    if (!manager) return;
    manager->addFilterWithController(controller);
}

void ZanfoEditor::proj_removeFilterWithController(
    const std::shared_ptr<ZanfoBaseFilterController>& controller) {
    // Unlike the deletes that take an id, this does not look for a matching record first, so a
    // controller that was never recorded still reaches the manager.
    KTPManager* manager =
        detail::RecordingManagerFor(*this, __func__, controller, "filter controller");
    if (!manager) return;
    manager->removeFilterWithController(controller);
}

void ZanfoEditor::proj_updateFilterWithController(
    const std::shared_ptr<ZanfoBaseFilterController>& controller) {
    // As with the removal, only a null controller is refused here.
    KTPManager* manager =
        detail::RecordingManagerFor(*this, __func__, controller, "filter controller");
    if (!manager) return;
    manager->updateFilterWithController(controller);
}

// ---- Stickers and older pasters ----

void ZanfoEditor::proj_addStickerWithController(
    const std::shared_ptr<ZanfoRenderBaseController>& controller) {
    // The controller form of adding a sticker; proj_updateSticker relies on it having run, since
    // the sticker's track comes with the controller.
    KTPManager* manager =
        detail::RecordingManagerFor(*this, __func__, controller, "sticker controller");
    if (!manager) return;
    manager->addStickerWithController(controller);
}

void ZanfoEditor::proj_addSticker(const std::shared_ptr<ZanfoSticker>& sticker) {
    KTPManager* manager = detail::RecordingManagerFor(*this, __func__, sticker, "sticker");
    if (!manager) return;
    manager->addSticker(sticker);
}

void ZanfoEditor::proj_updateSticker(const std::shared_ptr<ZanfoSticker>& sticker) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // A sticker without a track is not an error: its track comes with its controller.
    if (!sticker) {
        // Only a null sticker is refused, so an update that arrives before the controller is
        // passed on without a warning.
        RECORD_REFUSED("no sticker; nothing recorded");
        return;
    }
    manager->updateSticker(sticker);
}

void ZanfoEditor::proj_removeSticker(int32_t stickerId) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // The lookup is by sticker id over what the project holds, so removing the same sticker twice
    // logs a refusal the second time, provided the first removal took its track away.
    if (!manager->findStickerWithId(stickerId)) {
        RECORD_REFUSED("no sticker track %d; nothing recorded", stickerId);
        return;
    }
    manager->removeSticker(stickerId);
}

void ZanfoEditor::proj_addStaticImage(const std::shared_ptr<ZanfoEffectStaticImage>& image) {
    // The path is not tested here, unlike for animated filters, MVs and paint: an image without
    // one is passed on.
    KTPManager* manager = detail::RecordingManagerFor(*this, __func__, image, "image paster");
    if (!manager) return;
    manager->addImagePaster(image);
}

void ZanfoEditor::proj_addGif(const std::shared_ptr<ZanfoEffectPaster>& paster) {
    KTPManager* manager = detail::RecordingManagerFor(*this, __func__, paster, "animated paster");
    if (!manager) return;
    manager->addGifPaster(paster);
}

void ZanfoEditor::proj_addSubtitle(const std::shared_ptr<ZanfoEffectSubtitle>& subtitle) {
    KTPManager* manager = detail::RecordingManagerFor(*this, __func__, subtitle, "subtitle paster");
    if (!manager) return;
    manager->addSubtitle(subtitle);
}

void ZanfoEditor::proj_addBubbleCaption(const std::shared_ptr<ZanfoEffectCaption>& caption) {
    // The last argument only fills the refusal line, here "no bubble caption paster; nothing
    // recorded".
    KTPManager* manager =
        detail::RecordingManagerFor(*this, __func__, caption, "bubble caption paster");
    if (!manager) return;
    manager->addBubbleCaption(caption);
}

// ---- Paint and watermarks ----

void ZanfoEditor::proj_addPaint(const std::shared_ptr<ZanfoEffectImage>& image,
                                ZanfoSize outputSize,
                                const KTPGlobalPaintTrack::LineList& linesData) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // The picture needs a path, as replay loads it from there. The output size and the line data
    // are not examined, so an empty line list is recorded as given.
    if (!image || image->path().value_or("").empty()) {
        RECORD_REFUSED("%s; nothing recorded", image ? "the paint has no path" : "no paint");
        return;
    }
    manager->addPaint(image, outputSize, linesData);
}

void ZanfoEditor::proj_deletePaint(const std::shared_ptr<ZanfoEffectImage>& image) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // The null test guards effectVid(). The track is then matched by that id, so the image passed
    // in need not be the object that was first recorded.
    if (!image || !RecordHoldsPaint(*manager, image->effectVid())) {
        if (image)
            RECORD_REFUSED("no paint track %d; nothing recorded", image->effectVid());
        else
            RECORD_REFUSED("no paint; nothing recorded");
        return;
    }
    manager->deletePaint(image);
}

void ZanfoEditor::proj_applyWatermark(const std::shared_ptr<ZanfoEffectImage>& image) {
    // A null image is not refused, unlike in the other twins that take an object: it goes to the
    // manager as it is.
    if (KTPManager* manager = detail::RecordingManager(*this, __func__))
        manager->applyWatermark(image);
}

void ZanfoEditor::proj_applyTailWatermark(const std::shared_ptr<ZanfoEffectImage>& image) {
    // Null is passed on here too, so a caller must not count on a refusal line for it.
    if (KTPManager* manager = detail::RecordingManager(*this, __func__))
        manager->applyTailWatermark(image);
}

// ---- Picture-in-picture clips ----

void ZanfoEditor::proj_updatePipClip(const std::shared_ptr<ZanfoPipClipController>& controller) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // The lookup runs before the controller is tested for null, so runWithPipClip may be handed a
    // null controller. The message then tells the two cases apart.
    if (!RecordHoldsPipClip(*manager, controller)) {
        RECORD_REFUSED("%s; nothing recorded", controller
                                                   ? "the project holds no clip of the controller"
                                                   : "no controller");
        return;
    }
    manager->updatePipClip(controller);
}

void ZanfoEditor::proj_removePipClip(const std::shared_ptr<ZanfoPipClipController>& controller) {
    KTPManager* manager = detail::RecordingManager(*this, __func__);
    if (!manager) return;
    // The same test as for the update: a controller whose clip has already left the project is
    // refused, so a repeated removal records nothing.
    if (!RecordHoldsPipClip(*manager, controller)) {
        RECORD_REFUSED("%s; nothing recorded", controller
                                                   ? "the project holds no clip of the controller"
                                                   : "no controller");
        return;
    }
    manager->removePipClip(controller);
}

}  // namespace zanfo
