/*
 * Turns a template folder into an animated sticker and moves that sticker to and from its
 * dictionary and the engine's record. Restoring and copying both go through
 * initWithTemplateDirectory, so the frames, sections and durations come from the folder each time
 * and are not stored in the dictionary. Only then are the stored or cloned settings laid over the
 * template's values. Template times are integer microseconds and become seconds here; nativeModel
 * turns start and duration back into microseconds.
 */
#include "api/edit/objects/ZanfoGifSticker.h"

#include <cmath>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoContainerPath.h"
#include "api/edit/objects/ZanfoPasterDictionary.h"
#include "api/edit/objects/ZanfoRestoreValue.h"
#include "engine/core/log/UmbLog.h"
#include "engine/model/GifStickerInfo.h"
#include "engine/tools/PasterConfig.h"

namespace zanfo {
namespace {

constexpr const char* kGifStickerTag = "ZanfoGifSticker";
constexpr double kGifMicroseconds = 1000000.0;
constexpr int64_t kGifKernelToleranceUs = 1;

// Converts to double before dividing, so fractions survive: 1500000 gives 1.5.
double GifSeconds(int64_t microseconds) {
    return static_cast<double>(microseconds) / kGifMicroseconds;
}

}  // namespace

// Reading the template is part of making the sticker: when it fails, the half-made object is
// dropped and the caller gets null.
std::shared_ptr<ZanfoGifSticker> ZanfoGifSticker::initWithTemplateDirectory(
    const std::string& templateDirectory) {
    auto sticker = std::make_shared<ZanfoGifSticker>(Key{}, templateDirectory);
    if (!sticker->readTemplate()) return nullptr;
    return sticker;
}

// Fills the template-derived members. It returns false before changing anything when the parser
// refuses the folder, and true once the parser has accepted it, even if no kernel picture is
// found.
bool ZanfoGifSticker::readTemplate() {
    const std::string& folder = resourePath();
    std::unique_ptr<zerivo::PasterConfig> config = zerivo::ParsePasterConfig(folder.c_str());
    if (!config) {
        UMB_LOGW(kGifStickerTag, "template \"%s\" does not read: no sticker", folder.c_str());
        return false;
    }
    // The raw type is kept; gifType() reduces it to 1 or 0.
    realGifType_ = config->type;
    setCenter({config->x, config->y});
    setOriginSize({config->w, config->h});
    setSize({config->w, config->h});
    setDisplaySize({DefaultDisplaySize(), DefaultDisplaySize()});
    originDuration_ = GifSeconds(config->du);

    // Pairs pictures with times by index and drops the surplus of the longer list: 5 pictures and
    // 4 times give 4 frames.
    const size_t frames = std::min(config->framePictures.size(), config->frameTimes.size());
    frameItems_.clear();
    for (size_t i = 0; i < frames; ++i) {
        const int32_t pic = config->framePictures[i];
        // With n "cat" and picture 3 the path is folder/cat3.png.
        frameItems_.push_back({GifSeconds(config->frameTimes[i]), pic,
                               folder + "/" + config->n + std::to_string(pic) + ".png"});
    }

    timeItems_.clear();
    minDuration_ = 0.0;
    // A negative index wraps to a huge value (-1 becomes 4294967295), so it matches no section
    // below and also fails the later range checks.
    const auto extend = static_cast<uint32_t>(config->extendSection);
    for (size_t i = 0; i < config->timeSections.size(); ++i) {
        const zerivo::PasterTimeSection& section = config->timeSections[i];
        ZanfoEffectPasterTimeItem item{GifSeconds(section.begin), GifSeconds(section.end),
                                       section.shrink, GifSeconds(section.minimum),
                                       GifSeconds(section.maximum)};
        // Sections of 0.5, 1.5 and 0.4 s with extend 1 give a minimum of 0.9 s, since the middle
        // one is left out.
        if (i != extend) minDuration_ += item.endTime - item.beginTime;
        timeItems_.push_back(item);
    }

    // The reader keeps no "kerneframe" nor whether "extendSection" was given: take both from the
    // file it has just accepted.
    kernelImagePath_.clear();
    // If this second read yields nothing, OrNothing stands in an empty dictionary, and the lookups
    // below find no keys.
    std::shared_ptr<KTPDictionary> raw = KTPJSONReadDictionaryFile(folder + "/config.json");
    const KTPDictionary& keys = KTPDictionary::OrNothing(raw.get());
    extendSection_.reset();
    // Presence is tested on the raw keys because config->extendSection holds a number even when
    // the template gives none.
    if (keys.pemrik_fetchDataForKey("extendSection")) {
        extendSection_ = config->extendSection;
        if (extend >= timeItems_.size()) {
            UMB_LOGW(kGifStickerTag,
                     "template \"%s\": extendSection %d names none of its %zu sections",
                     folder.c_str(), config->extendSection, timeItems_.size());
        }
    }
    // A missing key reads as 0, which is below 1 and leads to the search by section start.
    const int32_t kernelFrame = keys.pemrik_intValueForKey("kerneframe");
    if (kernelFrame >= 1) {
        kernelImagePath_ = folder + "/" + config->n + std::to_string(kernelFrame);
    } else if (extendSection_ && extend < timeItems_.size()) {
        // Indexing is in range: the branch checked extend against timeItems_, which has one entry
        // for each of timeSections.
        const int64_t begin = config->timeSections[extend].begin;
        for (size_t i = 0; i < frames; ++i) {
            // Compares integer microseconds: for a section starting at 1500000, a frame at 1499999
            // matches and one at 1499998 does not. The first match wins.
            if (std::llabs(config->frameTimes[i] - begin) <= kGifKernelToleranceUs) {
                kernelImagePath_ =
                    folder + "/" + config->n + std::to_string(config->framePictures[i]);
                break;
            }
        }
    }
    return true;
}

std::shared_ptr<KTPDictionary> ZanfoGifSticker::toDictionary() const {
    auto d = std::make_shared<KTPDictionary>();
    d->pemrik_setObject(KTPValue::UInt(stickerType()), "stickerType");
    d->pemrik_setObject(KTPValue(templateDirectory()), "templateDirectory");
    ZanfoSetFiniteDouble(*d, startTime(), "startTime");
    ZanfoSetFiniteDouble(*d, duration(), "duration");
    ZanfoSetFiniteDouble(*d, rotation(), "rotation");
    d->pemrik_setBool(isMirror(), "isMirror");
    // The centre borrows the size text form, x as width and y as height; initWithRestore undoes
    // the same swap.
    d->pemrik_setObject(KTPValue(ZanfoSizeText({center().x, center().y})), "center");
    d->pemrik_setObject(KTPValue(ZanfoSizeText(size())), "size");
    d->pemrik_setObject(KTPValue(ZanfoSizeText(displaySize())), "displaySize");
    auto list = std::make_shared<KTPArray>();
    for (const std::shared_ptr<ZanfoAction>& action : actions())
        if (action) list->pemrik_addObject(KTPValue(action->toDictionary()));
    d->pemrik_setObject(KTPValue(list), "actions");
    return d;
}

// Starts from a sticker freshly read from the template, then overwrites only what the dictionary
// holds in the right kind.
std::shared_ptr<ZanfoGifSticker> ZanfoGifSticker::initWithRestore(const KTPDictionary* dictionary) {
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    const std::string folder =
        ZanfoCurrentContainerPath(d.pemrik_stringValueForKey("templateDirectory").value_or(""));
    std::shared_ptr<ZanfoGifSticker> sticker = initWithTemplateDirectory(folder);
    if (!sticker) return nullptr;
    // Checks that the key holds a string before parsing, so a missing key does not replace the
    // template's value with a parsed default.
    const auto text = [&d](const char* key) {
        return d.pemrik_fetchDataForKey(key, KTPValueClass::kString) != nullptr;
    };
    // Set before centre and size, so the stored centre and size are written last and stand as
    // stored.
    if (text("displaySize")) sticker->setDisplaySize(ZanfoSizeFromText(d, "displaySize"));
    if (ZanfoRestoreHasNumber(d, "startTime"))
        sticker->setStartTime(d.pemrik_floatValueForKey("startTime"));
    if (ZanfoRestoreHasNumber(d, "duration"))
        sticker->setDuration(d.pemrik_floatValueForKey("duration"));
    if (ZanfoRestoreHasNumber(d, "rotation"))
        sticker->setRotation(d.pemrik_floatValueForKey("rotation"));
    if (ZanfoRestoreHasNumber(d, "isMirror"))
        sticker->setIsMirror(d.pemrik_boolValueForKey("isMirror"));
    if (text("center")) {
        const ZanfoSize center = ZanfoSizeFromText(d, "center");
        sticker->setCenter({center.width, center.height});
    }
    if (text("size")) sticker->setSize(ZanfoSizeFromText(d, "size"));
    std::vector<std::shared_ptr<ZanfoAction>> restored;
    if (std::shared_ptr<KTPArray> list = d.pemrik_arrayValueForKey("actions")) {
        for (const KTPValue& item : list->items()) {
            const std::shared_ptr<KTPDictionary> entry = item.dictionary();
            // Entries that give no action are skipped; the others keep their order.
            if (std::shared_ptr<ZanfoAction> action = ZanfoAction::actionWithRestore(entry.get()))
                restored.push_back(std::move(action));
        }
    }
    // Replaces the whole list, so a dictionary without "actions" leaves the sticker with none.
    sticker->actions() = std::move(restored);
    return sticker;
}

// cloneFrom is inherited and cannot reach this class's private members, so those come from the
// fresh template read. The engine record is not shared: the copy makes its own on request. Callers
// must handle null.
std::shared_ptr<ZanfoRenderModel> ZanfoGifSticker::copy() const {
    std::shared_ptr<ZanfoGifSticker> sticker = initWithTemplateDirectory(resourePath());
    if (!sticker) return nullptr;
    sticker->cloneFrom(*this);
    return sticker;
}

// nativePlacement supplies the record and the placement shared with other stickers; only the gif
// fields are set here. Since the same record is returned each time, holders of an earlier result
// see the new values.
std::shared_ptr<zerivo::nerbo::GifStickerInfo> ZanfoGifSticker::nativeModel() {
    zerivo::nerbo::GifStickerInfo& info = nativePlacement(nativeModel_);
    info.faceSticker = gifType() == 1;
    info.mirror = isMirror();
    info.startTime = ZanfoStickerMicroseconds(startTime());
    info.duration = ZanfoStickerMicroseconds(duration());
    return nativeModel_;
}

}  // namespace zanfo
