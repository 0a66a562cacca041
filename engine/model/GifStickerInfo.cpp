/*
 * Fills a GIF render option from a sticker's placement, its time window and the package read from
 * its folder. updateOption settles on an option to write to, then has parse supply the package,
 * cached or fresh, and copies both sources in. Parsing also sets the face flag that the time
 * window depends on, so it has to come first. When it fails, placement and times are still updated
 * while the frame lists stay as they were.
 */
#include "engine/model/GifStickerInfo.h"

#include <algorithm>
#include <vector>

#include "engine/core/log/UmbLog.h"
#include "engine/model/StickerModelLog.h"
#include "engine/model/StickerOptions.h"

namespace zerivo::nerbo {

// Answers this for its own id and otherwise asks the base class. The result is untyped, so a
// caller must cast it to the class whose id it passed.
void* GifStickerInfo::RTTI_CastTo(uint64_t clsId) {
    return clsId == GifStickerInfo::RTTI_GetClsId() ? this : StickerInfo::RTTI_CastTo(clsId);
}

bool GifStickerInfo::isEqual(const GifStickerInfo& other) const {
    return StickerInfo::isEqual(other) && mirror == other.mirror && duration == other.duration;
}

std::shared_ptr<PasterConfig> GifStickerInfo::parse() {
    // The cache is keyed by path alone, so a folder whose contents change under the same path is
    // not read again.
    if (package_ && parsedPath_ == resourcePath) return package_;
    std::unique_ptr<PasterConfig> parsed = ParsePasterConfig(resourcePath.c_str());
    if (!parsed) {
        // Cache, path and face flag stay untouched here, so the next call with this path tries
        // again, and going back to the earlier path is still a cache hit.
        UMB_LOGE(kStickerModelTag, "parse dongtu fail filePath:%s ", resourcePath.c_str());
        return nullptr;
    }
    package_ = std::move(parsed);
    parsedPath_ = resourcePath;
    faceSticker = package_->type == 1;
    return package_;
}

std::shared_ptr<Option> GifStickerInfo::updateOption(const std::shared_ptr<Option>& option,
                                                     uint32_t width, uint32_t height,
                                                     ActionUpdateResult* result) {
    std::shared_ptr<Option> out = option;
    // Tag and class are both checked before reuse, so the cast below yields a real GifOption.
    // Otherwise a new one takes its place in the local pointer and the caller's option is not
    // written to.
    const uint64_t cls = GifOption::RTTI_GetClsId();
    if (!out || out->tag != kTagOfGifSticker || !out->RTTI_CastTo(cls))
        out = std::make_shared<GifOption>();
    auto* gif = static_cast<GifOption*>(out->RTTI_CastTo(cls));
    std::shared_ptr<PasterConfig> package = parse();
    gif->width = width;
    gif->height = height;
    gif->frameStepMode = 0;
    gif->start = startTime;
    // This is the effective window, while stickerDuration keeps the sticker's own value: a face
    // sticker of 2000000 microseconds gets the endless duration here and 2000000 there.
    gif->duration = (faceSticker || duration == 0) ? kOptionEndlessStickerDuration : duration;
    gif->stickerDuration = static_cast<uint64_t>(duration);
    gif->stickerStart = static_cast<uint64_t>(startTime);
    gif->prefetchCount = 1;
    gif->centerX = centerX;
    gif->centerY = centerY;
    // The parameters width and height hide the members of the same name, so this-> is needed to
    // reach the sticker's size.
    gif->stickerWidth = this->width;
    gif->stickerHeight = this->height;
    gif->rotation = rotation;
    gif->mirror = mirror ? 1 : 0;
    gif->viewportWidth = displayWidth;
    gif->viewportHeight = displayHeight;
    if (package) {
        gif->stretchThreshold = static_cast<uint64_t>(package->du);
        gif->framePaths = package->picturePaths;
        // The paths hold one file per distinct picture number, in ascending order: each frame's
        // index is its number's place among them.
        std::vector<int32_t> numbers = package->framePictures;
        // Example: pictures 7, 3, 7, 9 reduce to 3, 7, 9, and the frames become indices 1, 0, 1,
        // 2. The search finds each number because the list was built from the same frames.
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        // A reused option still holds the frames of its last update; without clearing, the new
        // ones would be added behind them.
        gif->framePictures.clear();
        for (int32_t pic : package->framePictures)
            gif->framePictures.push_back(static_cast<uint32_t>(
                std::lower_bound(numbers.begin(), numbers.end(), pic) - numbers.begin()));
        gif->frameTimes = package->frameTimes;
        gif->timeSections.clear();
        for (const PasterTimeSection& s : package->timeSections)
            gif->timeSections.push_back(
                {s.begin, s.end, uint8_t(s.shrink ? 1 : 0), s.minimum, s.maximum});
    } else {
        UMB_LOGE(kStickerModelTag, "update gif option fail cause parse dongtu error filePath:%s ",
                 resourcePath.c_str());
    }
    // The option is recorded even after a failed parse, and a null result only skips the
    // recording.
    if (result) result->addOption(out, getActionId());
    return out;
}

}  // namespace zerivo::nerbo
