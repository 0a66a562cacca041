// Project replay of the sticker, caption, roll-caption and global tracks: stickers through the
// sticker manager, the older pasters and captions through the paster calls (with their frame
// animations), roll captions through the composer, the paint over the video. Each failure is one
// collected error; the replay goes on with the next track.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "api/project/KTPBubbleCaptionTrack.h"
#include "api/project/KTPDeprecatedCaptionTrack.h"
#include "api/project/KTPGifStickerTrack.h"
#include "api/project/KTPGlobalPaintTrack.h"
#include "api/project/KTPGlobalTailWatermarkTrack.h"
#include "api/project/KTPGlobalTrack.h"
#include "api/project/KTPGlobalWatermarkTrack.h"
#include "api/project/KTPImageStickerTrack.h"
#include "api/project/KTPRollCaptionTrack.h"
#include "api/project/KTPStickerBaseTrack.h"
#include "api/project/KTPSubtitleTrack.h"

namespace zanfo {
namespace {

// The frame animations of an older paster that the engine took, aimed at it.
void ReplayPasterActions(ZanfoEditor& editor, KTPStickerBaseTrack& track,
                         const std::shared_ptr<ZanfoEffectPasterBase>& paster,
                         const char* message) {
    const auto actions = track.internalActions();
    for (const auto& action : actions) {
        if (!action || !action->editorAction()) continue;
        const auto native = action->editorAction();
        const int32_t result = editor.add(paster, native);
        editor.collectLoadingErrorWithCode(result, message, track.shared_from_this(),
                                           std::static_pointer_cast<KTPDataProtocol>(action));
        if (result == 0) action->updateActionId(native->actionID());
    }
}

// A watermark or tail track's picture on this native editor again (its record stays as it is),
// then its frame animations aimed at it.
void ReplayWatermark(ZanfoEditor& editor, const std::shared_ptr<KTPGlobalWatermarkTrack>& track,
                     bool tail) {
    const auto image = track->editorWatermark();
    const int32_t result = !image ? -2
                           : tail ? editor.impl_addTailView(image)
                                  : editor.impl_addWatermarkView(image);
    editor.collectLoadingErrorWithCode(result < 0 ? result : 0,
                                       tail ? "添加片尾水印失败" : "添加水印失败", track);
    if (result < 0) return;
    track->updateTrackId(result);
    for (const auto& action : track->actions()) {
        if (!action || !action->editorAction()) continue;
        const auto native = action->editorAction();
        const int32_t added = editor.add(image, native);
        editor.collectLoadingErrorWithCode(
            added, tail ? "添加片尾水印动画失败" : "添加水印动画失败", track,
            std::static_pointer_cast<KTPDataProtocol>(action));
        if (added == 0) action->updateActionId(native->actionID());
    }
}

}  // namespace

void ZanfoEditor::proj_loadTimelinePaster() {
    const auto timeline = projectManager_ ? projectManager_->project()->timeline() : nullptr;
    if (!timeline) return;
    // Two stickers of one id would leave the project's edits and removals ambiguous: the first
    // one replays, each later one is an error (0 is no id).
    std::set<int32_t> stickerIds;
    for (const auto& track : timeline->stickerTracks()) {
        if (!track) continue;
        const auto base = std::dynamic_pointer_cast<KTPStickerBaseTrack>(track);
        if (base && base->stickerId() != 0 && !stickerIds.insert(base->stickerId()).second) {
            collectLoadingErrorWithCode(
                -2, "duplicate sticker id " + std::to_string(base->stickerId()), track);
            continue;
        }
        if (std::dynamic_pointer_cast<KTPDeprecatedCaptionTrack>(track)) {
            proj_loadOldCaption(track);
        } else if (base && base->apiVersion() != 0) {
            proj_loadOldPaster(base);
        } else if (base) {
            const auto sticker = base->toSticker();
            std::shared_ptr<ZanfoRenderBaseController> controller;
            if (sticker) {
                sticker->setDisplaySize(curDisplaySize_);
                controller = getStickerManager()->addSticker(sticker);
            }
            if (!controller) {
                const int32_t code = sticker ? getStickerManager()->lastAddResult() : -2;
                collectLoadingErrorWithCode(code != 0 ? code : -1, "添加贴纸失败", track);
                continue;
            }
            base->updateWithController(controller);
        } else if (const auto roll = std::dynamic_pointer_cast<KTPRollCaptionTrack>(track)) {
            const auto items = roll->editorItems();
            const auto composer = rollCaptionComposer();
            composer->updateCaptionList(items);
            if (!composer->show() && !items.empty()) {
                collectLoadingErrorWithCode(-1, "添加翻转字幕失败", track);
            }
        } else {
            // A type this reader does not know (kept as read in the project): nothing to add.
            collectLoadingErrorWithCode(-2, "unknown sticker track type \"" + track->type() + "\"",
                                        track);
        }
    }
}

void ZanfoEditor::proj_loadOldPaster(const std::shared_ptr<KTPStickerBaseTrack>& track) {
    if (!track) return;
    std::shared_ptr<ZanfoEffectPasterBase> paster;
    int32_t result = 0;
    if (const auto image = std::dynamic_pointer_cast<KTPImageStickerTrack>(track)) {
        const auto still = image->oldImage();
        paster = still;
        result = still ? applyStaticImage(still) : -2;
        collectLoadingErrorWithCode(result, "添加静态图片失败", track);
    } else if (const auto gif = std::dynamic_pointer_cast<KTPGifStickerTrack>(track)) {
        const auto effect = gif->oldPaster();
        paster = effect;
        result = effect ? addGifPaster(effect) : -2;
        collectLoadingErrorWithCode(result, "添加动图失败", track);
    } else {
        // Outside the older format: an error, not an assertion; the replay goes on.
        collectLoadingErrorWithCode(-2, "未知贴纸，请在这里处理兼容", track);
        return;
    }
    // Animations of a paster the engine did not take would aim at the id of an earlier engine.
    if (result != 0 || !paster) return;
    track->updateTrackId(paster->getNodeID());
    ReplayPasterActions(*this, *track, paster, "添加动画失败");
}

void ZanfoEditor::proj_loadOldCaption(const std::shared_ptr<KTPStickerTrack>& track) {
    const auto caption = std::dynamic_pointer_cast<KTPDeprecatedCaptionTrack>(track);
    if (!caption) {
        collectLoadingErrorWithCode(-2, "添加贴纸失败", track);
        return;
    }
    std::shared_ptr<ZanfoEffectPasterBase> paster;
    int32_t result = 0;
    if (const auto subtitleTrack = std::dynamic_pointer_cast<KTPSubtitleTrack>(caption)) {
        const auto subtitle = subtitleTrack->editorSubtitle();
        paster = subtitle;
        result = subtitle ? addSubtitlePaster(subtitle, subtitle->renderImage()) : -2;
        collectLoadingErrorWithCode(result, "添加普通字幕失败", track);
    } else if (const auto bubbleTrack = std::dynamic_pointer_cast<KTPBubbleCaptionTrack>(caption)) {
        const auto bubble = bubbleTrack->editorCaption();
        paster = bubble;
        result = bubble ? addCaptionPaster(bubble, bubble->renderImage()) : -2;
        collectLoadingErrorWithCode(result, "添加气泡字幕失败", track);
    } else {
        return;
    }
    if (result != 0 || !paster) return;
    caption->updateTrackId(paster->getNodeID());
    ReplayPasterActions(*this, *caption, paster, "添加动画失败");
}

void ZanfoEditor::proj_loadTimelineGlobal() {
    const auto timeline = projectManager_ ? projectManager_->project()->timeline() : nullptr;
    if (!timeline) return;
    if (const auto paint = timeline->paintTrack()) {
        const auto image = paint->editorPaint();
        const int32_t result = image ? applyPaint(image, paint->linesData()) : -2;
        collectLoadingErrorWithCode(result, "添加涂鸦失败", paint);
        if (result == 0) paint->updateTrackId(image->effectVid());
    }
    for (const auto& track : timeline->globalTracks()) {
        if (std::dynamic_pointer_cast<KTPRawGlobalTrack>(track)) {
            collectLoadingErrorWithCode(-2, "unknown global track type \"" + track->type() + "\"",
                                        track);
        }
    }
    if (const auto tail = timeline->tailWatermark()) ReplayWatermark(*this, tail, true);
    if (const auto watermark = timeline->watermark()) ReplayWatermark(*this, watermark, false);
}

}  // namespace zanfo
