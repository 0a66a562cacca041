#pragma once
// Receives the replay of an older project (ZanfoProjectClient::loadAllCommands): one call per
// command, in the client's fixed order. The last two operations are optional: their default does
// nothing. A clip's or paster's frame animations come through commandDidLoadWithObj with the
// object they aim at and its action list (nothing when the object never had one).
//
// Called on the thread that runs the replay.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoAction.h"
#include "api/edit/objects/ZanfoActionProtocol.h"
#include "api/edit/objects/ZanfoEffectBlurBackground.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectDub.h"
#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/objects/ZanfoEffectMV.h"
#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectRunningDisplayMode.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "api/edit/objects/ZanfoEffectTimeFilter.h"
#include "api/edit/objects/ZanfoRollCaptionItemStyle.h"
#include "api/edit/objects/ZanfoSticker.h"
#include "api/project/ZanfoClip.h"

namespace zanfo {

class ZanfoCommandLoaderDelegate {
  public:
    using ActionList = std::vector<std::shared_ptr<ZanfoAction>>;

    virtual ~ZanfoCommandLoaderDelegate() = default;

    virtual void commandDidLoadWithMV(const std::shared_ptr<ZanfoEffectMV>& mv) = 0;
    virtual void commandDidLoadWithPaster(const std::shared_ptr<ZanfoEffectPaster>& paster) = 0;
    virtual void commandDidLoadWithSubtitle(
        const std::shared_ptr<ZanfoEffectSubtitle>& subtitle) = 0;
    virtual void commandDidLoadWithCaption(const std::shared_ptr<ZanfoEffectCaption>& caption) = 0;
    // The whole-video filter's folder; an empty text stands for no filter.
    virtual void commandDidLoadWithFilter(const std::string& path) = 0;
    virtual void commandDidLoadWithMusic(const std::shared_ptr<ZanfoEffectMusic>& music) = 0;
    virtual void commandDidLoadWithDub(const std::shared_ptr<ZanfoEffectDub>& dub) = 0;
    virtual void commandDidLoadWithVolume(int32_t volume, int32_t mainVolume, bool mute,
                                          int32_t denoise) = 0;
    virtual void commandDidLoadWithWatermark(const std::shared_ptr<ZanfoEffectImage>& image) = 0;
    virtual void commandDidLoadWithTailWatermark(
        const std::shared_ptr<ZanfoEffectImage>& image) = 0;
    virtual void commandDidLoadWithPaint(const std::shared_ptr<ZanfoEffectImage>& image) = 0;
    virtual void commandDidLoadWithStaticImage(
        const std::shared_ptr<ZanfoEffectStaticImage>& image) = 0;
    virtual void commandDidLoadWithAnimationFilter(
        const std::shared_ptr<ZanfoEffectFilter>& filter) = 0;
    virtual void commandDidLoadWithTimeFilter(
        const std::shared_ptr<ZanfoEffectTimeFilter>& filter) = 0;
    virtual void commandDidLoadWithRunningDisplayMode(
        const std::shared_ptr<ZanfoEffectRunningDisplayMode>& mode) = 0;
    virtual void commandDidLoadWithBlurBackground(
        const std::shared_ptr<ZanfoEffectBlurBackground>& blur) = 0;
    // The colour's low 32 bits as 0xAARRGGBB.
    virtual void commandDidLoadWithRenderBackgroundColor(uint64_t color) = 0;
    virtual void commandDidLoadWithObj(const ZanfoActionProtocol& object,
                                       const ActionList* actions) = 0;
    virtual void commandDidLoadWithClip(const std::shared_ptr<ZanfoClip>& clip) = 0;

    virtual void commandDidLoadWithRollCaptionList(
        const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>& list) {
        (void)list;
    }
    // A sticker of the newer caption list: a ZanfoGifSticker or a ZanfoCaptionSticker.
    virtual void commandDidLoadWithNewCaption(const std::shared_ptr<ZanfoSticker>& sticker) {
        (void)sticker;
    }
};

}  // namespace zanfo
