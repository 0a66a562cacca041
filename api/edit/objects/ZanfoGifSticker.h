#pragma once
// An animated sticker (kind 1) made from a template folder of numbered PNG pictures and a
// "config.json", read through zerivo::ParsePasterConfig (engine/tools/PasterConfig.h): no sticker,
// with a log line, when that reader refuses the folder (no readable file, not an object, too
// large, pictures named outside the folder, ...).
//
// From the template: gifType 1 for "type" 1 (a face sticker), else 0; centre ("x", "y") and
// originSize and size ("w", "h") in the 640 x 640 reference display, which then becomes the
// display size; originDuration ("du"); frames ("frameArry": time, picture number, the picture
// file folder/<n><pic>.png) and sections ("timeArry") as the paster's item types. minDuration sums
// the lengths of every section but the one "extendSection" names, compared as an unsigned 32-bit
// index (absent: section 0 is left out; negative: all count). kernelImagePath names the
// representative picture (folder/<n><number>, no extension): "kerneframe" when 1 or more, else the
// first frame starting within 1 µs of the extendable section's start; empty when neither gives one.
// extendSection is the template's value when it gives one; a value that names no section is
// logged (every section then counts and no kernel picture comes from it).
//
// nativeModel: the engine's record (engine/model/GifStickerInfo.h), made on the first request with
// the stickerId of that moment and kept; each request refills it from the model as the image
// sticker's does, plus the face flag (gifType 1), the mirror flag and start and duration in
// microseconds (truncated toward zero, saturating), and answers the same record.
//
// copy reads the template again (a new stickerId; none when it no longer reads) and clones this
// sticker. Not thread-safe. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoEffectPasterFrameItem.h"
#include "api/edit/objects/ZanfoEffectPasterTimeItem.h"
#include "api/edit/objects/ZanfoSticker.h"

namespace zerivo::nerbo {
class GifStickerInfo;
}

namespace zanfo {

class ZanfoGifSticker : public ZanfoSticker {
  public:
    static std::shared_ptr<ZanfoGifSticker> initWithTemplateDirectory(
        const std::string& templateDirectory);

    const std::string& templateDirectory() const { return resourePath(); }
    uint64_t gifType() const { return realGifType_ == 1 ? 1 : 0; }
    const std::string& kernelImagePath() const { return kernelImagePath_; }
    const std::vector<ZanfoEffectPasterTimeItem>& timeItems() const { return timeItems_; }
    const std::vector<ZanfoEffectPasterFrameItem>& frameItems() const { return frameItems_; }
    double minDuration() const { return minDuration_; }
    double originDuration() const { return originDuration_; }
    const std::optional<int32_t>& extendSection() const { return extendSection_; }

    std::shared_ptr<zerivo::nerbo::GifStickerInfo> nativeModel();

    std::shared_ptr<ZanfoRenderModel> copy() const override;

    // The older project file's form: "stickerType" 1, "templateDirectory" ("" for none),
    // "startTime", "duration", "rotation" (doubles), "isMirror" (boolean), "center", "size" and
    // "displaySize" ("{a, b}" text) and "actions" (the actions' dictionaries, in list order).
    std::shared_ptr<KTPDictionary> toDictionary() const override;
    // The template of "templateDirectory" (moved into the current container by whole path
    // components, ZanfoContainerPath.h), then display size, start, duration, rotation (single
    // precision), mirror, centre and size in that order, and the actions. Nothing when the template
    // does not read; a key that is missing or of the wrong kind keeps the template's value.
    // "stickerType" is not read.
    static std::shared_ptr<ZanfoGifSticker> initWithRestore(const KTPDictionary* dictionary);

  private:
    struct Key {
        explicit Key() = default;
    };
    bool readTemplate();

  public:
    // For the factory only (Key is private).
    ZanfoGifSticker(Key, const std::string& folder) : ZanfoSticker(kGif, folder) {}

  private:
    int32_t realGifType_ = 0;
    std::string kernelImagePath_;
    std::vector<ZanfoEffectPasterTimeItem> timeItems_;
    std::vector<ZanfoEffectPasterFrameItem> frameItems_;
    double minDuration_ = 0.0;
    double originDuration_ = 0.0;
    std::optional<int32_t> extendSection_;
    std::shared_ptr<zerivo::nerbo::GifStickerInfo> nativeModel_;
};

}  // namespace zanfo
