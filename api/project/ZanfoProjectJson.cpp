/*
 * Turns a stored dictionary into the members of a project and back. Plain numbers, strings and
 * "gifList" go through the accessors in the property table, while nested lists and objects are
 * rebuilt in customInit and written in customToDictionary. customInit works on members the table
 * reader has already filled, so it can repair paths and replace values. The helpers above the
 * class code sort out entries of the wrong kind, choose a class by a stored type number, and skip
 * null items on both ways. Lists are optional members that come into being on first access, and a
 * const write treats an unset one as empty.
 */
#include "api/project/ZanfoProjectJson.h"

#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoContainerPath.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "api/edit/objects/ZanfoGifSticker.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kProjectJsonTag = "ZanfoProjectJson";
using PropertyType = ZanfoJSONProperty::Type;

// A list or object member that only the hooks read and write.
ZanfoJSONProperty ProjectJsonHookProperty(std::string name, PropertyType type) {
    // The getter yields nothing and no setter is given, so the table entry carries no value
    // itself. The value moves through customInit and customToDictionary, which must use the same
    // key.
    ZanfoJSONProperty property;
    property.name = std::move(name);
    property.type = type;
    property.get = [](const ZanfoJSONModel&) { return std::optional<KTPValue>(); };
    return property;
}

// "gifList": taken and written raw.
ZanfoJSONProperty ProjectJsonGifListProperty() {
    ZanfoJSONProperty property;
    property.name = "gifList";
    property.type = PropertyType::kArray;
    // The downcast holds because this entry stands only in the table of ZanfoProjectJson.
    // gifList() makes an empty array when none is held, so the getter hands out an array even for
    // a project that never had one.
    property.get = [](const ZanfoJSONModel& model) {
        const auto& project = static_cast<const ZanfoProjectJson&>(model);
        return std::optional<KTPValue>(KTPValue(project.gifList()));
    };
    property.set = [](ZanfoJSONModel& model, const KTPValue& value) {
        static_cast<ZanfoProjectJson&>(model).setGifList(value.array());
    };
    return property;
}

// Unset and empty paths stay as they are. For filterEffect the empty text means no filter, so it
// must not be turned into a container path.
void ProjectJsonRepair(std::optional<std::string>& path) {
    if (path && !path->empty()) path = ZanfoCurrentContainerPath(*path);
}

// The object entries of the list member; a member that is no list reads as an empty one.
std::vector<std::shared_ptr<KTPDictionary>> ProjectJsonEntries(const KTPDictionary& stored,
                                                               std::string_view key) {
    std::vector<std::shared_ptr<KTPDictionary>> entries;
    const KTPValue* value = stored.find(key);
    if (!value) return entries;
    // The shared pointer keeps the array alive while its entries are walked. An explicit JSON null
    // gives an empty result without a warning, unlike a number or text under the same key.
    std::shared_ptr<KTPArray> array = value->array();
    if (!array) {
        if (!value->isNull())
            UMB_LOGW(kProjectJsonTag, "\"%.*s\" is no list; read as empty",
                     static_cast<int>(key.size()), key.data());
        return entries;
    }
    // Counted so that a damaged list logs one line and not one per entry. For example, an object,
    // a 5 and another object give two entries in their old order and a warning with the count 1.
    size_t dropped = 0;
    for (const KTPValue& entry : array->items()) {
        if (std::shared_ptr<KTPDictionary> object = entry.dictionary()) {
            entries.push_back(std::move(object));
        } else {
            ++dropped;
        }
    }
    if (dropped)
        UMB_LOGW(kProjectJsonTag, "\"%.*s\": %zu entries are no objects; dropped",
                 static_cast<int>(key.size()), key.data(), dropped);
    return entries;
}

// Each object entry through the reader; entries it refuses are dropped.
template <typename T, typename Reader>
std::vector<std::shared_ptr<T>> ProjectJsonReadList(const KTPDictionary& stored,
                                                    std::string_view key, Reader reader) {
    // Each entry handed to the reader is non-null, so readers may dereference it unchecked, but
    // the raw pointer is only borrowed for the call. A null result is skipped, so the list holds
    // no null items and later indexes move up: if the second of three is refused, the third lands
    // at index 1.
    std::vector<std::shared_ptr<T>> list;
    for (const std::shared_ptr<KTPDictionary>& entry : ProjectJsonEntries(stored, key)) {
        if (std::shared_ptr<T> item = reader(entry.get())) list.push_back(std::move(item));
    }
    return list;
}

// The member when it is an object; another kind counts as missing.
std::shared_ptr<KTPDictionary> ProjectJsonObject(const KTPDictionary& stored,
                                                 std::string_view key) {
    const KTPValue* value = stored.find(key);
    if (!value) return nullptr;
    // A JSON null and an absent key both give nullptr silently; any other kind that is no object
    // is logged first, and the caller then leaves its member unset.
    std::shared_ptr<KTPDictionary> object = value->dictionary();
    if (!object && !value->isNull())
        UMB_LOGW(kProjectJsonTag, "\"%.*s\" is no object; read as missing",
                 static_cast<int>(key.size()), key.data());
    return object;
}

// The case numbers are part of the file format, so changing one would make existing projects load
// as another class or lose entries. A null return makes ProjectJsonReadList leave the paster out,
// and the next write of the project then no longer contains it.
std::shared_ptr<ZanfoEffectPasterBase> ProjectJsonReadPaster(const KTPDictionary* entry) {
    switch (entry->pemrik_intValueForKey("pasterType")) {
        case 1:
            return ZanfoEffectSubtitle::initWithRestore(entry);
        case 2:
            return ZanfoEffectPaster::initWithRestore(entry);
        case 3:
            return ZanfoEffectCaption::initWithRestore(entry);
        case 4:
            return ZanfoEffectStaticImage::initWithRestore(entry);
        default:
            UMB_LOGW(kProjectJsonTag, "paster of type %d dropped",
                     entry->pemrik_intValueForKey("pasterType"));
            return nullptr;
    }
}

std::shared_ptr<ZanfoSticker> ProjectJsonReadSticker(const KTPDictionary* entry) {
    // Kept in 64 bits so that a large number can't be cut down to a known kind: 4294967297 would
    // become 1 in 32 bits.
    const int64_t type = entry->pemrik_longLongValueForKey("stickerType");
    if (type == ZanfoSticker::kGif) return ZanfoGifSticker::initWithRestore(entry);
    if (type == ZanfoSticker::kCaption) return ZanfoCaptionSticker::initWithRestore(entry);
    UMB_LOGW(kProjectJsonTag, "sticker of type %lld dropped", static_cast<long long>(type));
    return nullptr;
}

// The paster's own dictionary form, by its kind.
std::shared_ptr<KTPDictionary> ProjectJsonPasterDictionary(const ZanfoEffectPasterBase& paster) {
    // The first cast that succeeds decides which toDictionary runs. Where one of these classes
    // derives from another, the derived one must be tested first, or its entry would be written in
    // the base's form. A new paster kind needs a branch here and a case in ProjectJsonReadPaster.
    if (auto* subtitle = dynamic_cast<const ZanfoEffectSubtitle*>(&paster))
        return subtitle->toDictionary();
    if (auto* caption = dynamic_cast<const ZanfoEffectCaption*>(&paster))
        return caption->toDictionary();
    if (auto* animated = dynamic_cast<const ZanfoEffectPaster*>(&paster))
        return animated->toDictionary();
    if (auto* still = dynamic_cast<const ZanfoEffectStaticImage*>(&paster))
        return still->toDictionary();
    if (auto* image = dynamic_cast<const ZanfoEffectImage*>(&paster)) return image->toDictionary();
    return paster.toDictionary();
}

// Null items are skipped, and an empty list gives an empty array and not a missing member. The
// writer receives a reference, so it can inspect the real class of the item.
template <typename T, typename Writer>
KTPValue ProjectJsonWriteList(const std::vector<std::shared_ptr<T>>& list, Writer writer) {
    auto array = std::make_shared<KTPArray>();
    for (const std::shared_ptr<T>& item : list) {
        if (item) array->pemrik_addObject(KTPValue(writer(*item)));
    }
    return KTPValue(std::move(array));
}

template <typename T>
KTPValue ProjectJsonModelList(const std::vector<std::shared_ptr<T>>& list) {
    return ProjectJsonWriteList(list, [](const T& item) { return item.toDictionary(); });
}

}  // namespace

// The reference leads straight to the member, so callers change the project's list in place. It
// must not be used after clearTrackList, which destroys the list; call this again for a fresh
// empty one. The other getters built on Made work the same way.
ZanfoProjectJson::List<ZanfoTrack>& ZanfoProjectJson::trackList() {
    return Made(trackList_);
}
ZanfoProjectJson::List<ZanfoRollCaptionItemStyle>& ZanfoProjectJson::rollCaptionList() {
    return Made(rollCaptionList_);
}
ZanfoProjectJson::List<ZanfoSticker>& ZanfoProjectJson::nCaptionList() {
    return Made(nCaptionList_);
}
// Although const, the first call may store a new array in the mutable member, so even reads from
// two threads at once would conflict. The result is not null.
const std::shared_ptr<KTPArray>& ZanfoProjectJson::gifList() const {
    if (!gifList_) gifList_ = std::make_shared<KTPArray>();
    return gifList_;
}
ZanfoProjectJson::List<ZanfoEffectPasterBase>& ZanfoProjectJson::pasterList() {
    return Made(pasterList_);
}
ZanfoProjectJson::List<ZanfoEffectFilter>& ZanfoProjectJson::animationFilters() {
    return Made(animationFilters_);
}
ZanfoProjectJson::List<ZanfoEffectTimeFilter>& ZanfoProjectJson::timeFilters() {
    return Made(timeFilters_);
}
ZanfoProjectJson::List<ZanfoEffectBlurBackground>& ZanfoProjectJson::blurBackgrounds() {
    return Made(blurBackgrounds_);
}
ZanfoProjectJson::List<ZanfoEffectRunningDisplayMode>& ZanfoProjectJson::runningDisplayModes() {
    return Made(runningDisplayModes_);
}
ZanfoProjectJson::List<ZanfoEffectMusic>& ZanfoProjectJson::musics() {
    return Made(musics_);
}
ZanfoProjectJson::List<ZanfoEffectDub>& ZanfoProjectJson::dubs() {
    return Made(dubs_);
}

// Members not set here keep what they hold, so this is no full reset: on a new object bitrate and
// codecType stay 0, and paths and lists are untouched.
void ZanfoProjectJson::setupDefaultValues() {
    primaryAudioVolume_ = 100;
    fps_ = 25.0;
    gop_ = 5;
    videoQuality_ = 1;
    scaleMode_ = 0;
    audioMixVolume_ = 100;
    mute_ = false;
    denoiseWeight_ = 0;
    renderBackgroundColor_ = kDefaultBackgroundColor;
}

// A null dictionary takes the same path as a real one after the defaults are set: every lookup
// finds nothing and the lists come out empty. Bad nested data is dropped or left unset rather than
// reported, so the result is true in either case.
bool ZanfoProjectJson::customInit(const KTPDictionary* dictionary) {
    readFromDictionary_ = dictionary != nullptr;
    if (!dictionary) setupDefaultValues();
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);

    // A zero or missing rate leaves the present value alone. Reading from nothing therefore keeps
    // the default 25, while a stored 30 replaces it.
    if (const double fps = stored.pemrik_doubleValueForKey("fps"); fps != 0.0) fps_ = fps;
    ProjectJsonRepair(thumbnail_);
    ProjectJsonRepair(outputPath_);
    ProjectJsonRepair(filterEffect_);
    if (dictionary) {
        // Skipped when reading from nothing, since the missing number would overwrite the default
        // black with 0. The unsigned read matters because the default is above the signed 64-bit
        // range; a stored -16777216 wraps to 0xFFFFFFFFFF000000, the same black.
        const std::optional<KTPValue> color =
            stored.pemrik_fetchNumberForKey("renderBackgroundColor", std::nullopt);
        renderBackgroundColor_ = color ? color->uint64Value() : 0;
    }

    trackList_ = ProjectJsonReadList<ZanfoTrack>(stored, "trackList", [](const KTPDictionary* d) {
        return initWithDictionary<ZanfoTrack>(d);
    });
    // Fetched for the log alone. The count is taken before bad entries are dropped, so it can
    // exceed the size of rollCaptionList_.
    const std::shared_ptr<KTPArray> rolls = stored.pemrik_arrayValueForKey("rollCaptionList");
    UMB_LOGI(kProjectJsonTag, "rollCaptionList:%ld", static_cast<long>(rolls ? rolls->size() : 0));
    rollCaptionList_ = ProjectJsonReadList<ZanfoRollCaptionItemStyle>(
        stored, "rollCaptionList", &ZanfoRollCaptionItemStyle::itemWithDict);
    nCaptionList_ =
        ProjectJsonReadList<ZanfoSticker>(stored, "nCaptionList", &ProjectJsonReadSticker);
    pasterList_ =
        ProjectJsonReadList<ZanfoEffectPasterBase>(stored, "pasterList", &ProjectJsonReadPaster);
    animationFilters_ = ProjectJsonReadList<ZanfoEffectFilter>(stored, "animationFilters",
                                                               &ZanfoEffectFilter::initWithRestore);
    timeFilters_ = ProjectJsonReadList<ZanfoEffectTimeFilter>(
        stored, "timeFilters", &ZanfoEffectTimeFilter::initWithRestore);
    blurBackgrounds_ = ProjectJsonReadList<ZanfoEffectBlurBackground>(
        stored, "blurBackgrounds", &ZanfoEffectBlurBackground::initWithRestore);
    runningDisplayModes_ = ProjectJsonReadList<ZanfoEffectRunningDisplayMode>(
        stored, "runningDisplayModes", &ZanfoEffectRunningDisplayMode::initWithRestore);
    musics_ = ProjectJsonReadList<ZanfoEffectMusic>(stored, "musics",
                                                    &ZanfoEffectMusic::initWithDictionary);
    dubs_ =
        ProjectJsonReadList<ZanfoEffectDub>(stored, "dubs", &ZanfoEffectDub::initWithDictionary);
    // A gifList of another kind was skipped by the member reader.

    mv_ = nullptr;
    if (auto mv = ProjectJsonObject(stored, "mv"))
        mv_ = ZanfoEffectMV::initWithDictionary(mv.get());
    // Cleared first because the branches below assign only when an object is found; otherwise a
    // repeated read could keep an image from the earlier one.
    watermark_ = tailWatermark_ = paintImage_ = nullptr;
    if (auto image = ProjectJsonObject(stored, "watermark"))
        watermark_ = ZanfoEffectImage::initWithRestore(image.get());
    if (auto image = ProjectJsonObject(stored, "tailWatermark"))
        tailWatermark_ = ZanfoEffectImage::initWithRestore(image.get());
    if (auto image = ProjectJsonObject(stored, "paintImage"))
        paintImage_ = ZanfoEffectImage::initWithRestore(image.get());
    return true;
}

std::shared_ptr<KTPDictionary> ZanfoProjectJson::customToDictionary(
    std::shared_ptr<KTPDictionary> dictionary) const {
    // Held lets this const method read unset lists without creating them. Each list is written
    // even when empty, and "gifList" is absent here because its table entry supplies it.
    dictionary->set("trackList", ProjectJsonModelList(Held(trackList_)));
    dictionary->set("rollCaptionList", ProjectJsonModelList(Held(rollCaptionList_)));
    dictionary->set("nCaptionList", ProjectJsonModelList(Held(nCaptionList_)));
    // Pasters need their own writer, as the list holds several classes behind one base pointer and
    // the form depends on the real class.
    dictionary->set("pasterList",
                    ProjectJsonWriteList(Held(pasterList_), &ProjectJsonPasterDictionary));
    dictionary->set("animationFilters", ProjectJsonModelList(Held(animationFilters_)));
    dictionary->set("timeFilters", ProjectJsonModelList(Held(timeFilters_)));
    dictionary->set("blurBackgrounds", ProjectJsonModelList(Held(blurBackgrounds_)));
    dictionary->set("runningDisplayModes", ProjectJsonModelList(Held(runningDisplayModes_)));
    dictionary->set("musics", ProjectJsonModelList(Held(musics_)));
    dictionary->set("dubs", ProjectJsonModelList(Held(dubs_)));
    // Unset single objects add no key, which customInit reads back as null.
    if (watermark_) dictionary->set("watermark", KTPValue(watermark_->toDictionary()));
    if (tailWatermark_) dictionary->set("tailWatermark", KTPValue(tailWatermark_->toDictionary()));
    if (paintImage_) dictionary->set("paintImage", KTPValue(paintImage_->toDictionary()));
    if (mv_) dictionary->set("mv", KTPValue(mv_->toDictionary()));
    return dictionary;
}

const ZanfoJSONPropertyTable& ZanfoProjectJson::PropertyTable() {
    using P = ZanfoProjectJson;
    // Built once, on the first call, and shared by all projects. A plain member needs just an
    // entry here, but a hook entry also needs matching code in customInit and customToDictionary,
    // or its value is lost on reading or writing. "fps" and "renderBackgroundColor" have accessors
    // here and are read again in customInit, whose result stands.
    static const ZanfoJSONPropertyTable kTable{
        nullptr,
        {
            MakeJSONProperty("thumbnail", &P::thumbnail, &P::setThumbnail),
            MakeJSONProperty("outputPath", &P::outputPath, &P::setOutputPath),
            MakeJSONProperty("outputWidth", &P::outputWidth, &P::setOutputWidth),
            MakeJSONProperty("outputHeight", &P::outputHeight, &P::setOutputHeight),
            MakeJSONProperty("firstVideoRotation", &P::firstVideoRotation,
                             &P::setFirstVideoRotation),
            MakeJSONProperty("mediaType", &P::mediaType, &P::setMediaType),
            MakeJSONProperty("lastModifyTimestamp", &P::lastModifyTimestamp,
                             &P::setLastModifyTimestamp),
            MakeJSONProperty("filterEffect", &P::filterEffect, &P::setFilterEffect),
            ProjectJsonHookProperty("mv", PropertyType::kObject),
            MakeJSONProperty("audioPath", &P::audioPath, &P::setAudioPath),
            MakeJSONProperty("audioMixVolume", &P::audioMixVolume, &P::setAudioMixVolume),
            MakeJSONProperty("primaryAudioVolume", &P::primaryAudioVolume,
                             &P::setPrimaryAudioVolume),
            MakeJSONProperty("version", &P::version, &P::setVersion),
            ProjectJsonHookProperty("trackList", PropertyType::kArray),
            ProjectJsonHookProperty("rollCaptionList", PropertyType::kArray),
            ProjectJsonHookProperty("nCaptionList", PropertyType::kArray),
            ProjectJsonGifListProperty(),
            ProjectJsonHookProperty("pasterList", PropertyType::kArray),
            ProjectJsonHookProperty("animationFilters", PropertyType::kArray),
            ProjectJsonHookProperty("timeFilters", PropertyType::kArray),
            ProjectJsonHookProperty("blurBackgrounds", PropertyType::kArray),
            ProjectJsonHookProperty("runningDisplayModes", PropertyType::kArray),
            ProjectJsonHookProperty("watermark", PropertyType::kObject),
            ProjectJsonHookProperty("tailWatermark", PropertyType::kObject),
            ProjectJsonHookProperty("paintImage", PropertyType::kObject),
            ProjectJsonHookProperty("musics", PropertyType::kArray),
            ProjectJsonHookProperty("dubs", PropertyType::kArray),
            MakeJSONProperty("mute", &P::mute, &P::setMute),
            MakeJSONProperty("denoiseWeight", &P::denoiseWeight, &P::setDenoiseWeight),
            MakeJSONProperty("renderBackgroundColor", &P::renderBackgroundColor,
                             &P::setRenderBackgroundColor),
            MakeJSONProperty("fps", &P::fps, &P::setFps),
            MakeJSONProperty("gop", &P::gop, &P::setGop),
            MakeJSONProperty("videoQuality", &P::videoQuality, &P::setVideoQuality),
            MakeJSONProperty("scaleMode", &P::scaleMode, &P::setScaleMode),
            MakeJSONProperty("bitrate", &P::bitrate, &P::setBitrate),
            MakeJSONProperty("codecType", &P::codecType, &P::setCodecType),
            MakeJSONProperty("requestId", &P::requestId, &P::setRequestId),
        }};
    return kTable;
}

}  // namespace zanfo
