/*
 * Describes one piece of video, GIF or image: which part of which file plays, with its transition,
 * audio effects, fades and actions. Setting the source probes the file for its length, and the
 * start and duration setters cut the piece to that length. The JSON form is made in two parts:
 * simple values go through the property table, nested objects through customInit and
 * customToDictionary. Running or stopping an action changes the clip's list and posts a
 * notification.
 */
#include "api/project/ZanfoClip.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "api/edit/objects/ZanfoActionNotifications.h"
#include "api/edit/objects/ZanfoContainerPath.h"
#include "api/project/KTPFileSystem.h"
#include "engine/core/log/UmbLog.h"
#include "engine/media/container/MediaAsset.h"
#include "engine/media/container/MediaInfoParser.h"
#include "platform/image/ImageSize.h"

namespace zanfo {
namespace {

constexpr const char* kTag = "ZanfoClip";
// The action types convertFromJsonActions restores; stored entries of another type are skipped
// without a log.
constexpr std::array<std::string_view, 6> kActionKinds = {"move",     "scale",    "rotate",
                                                          "rotateTo", "rotateBy", "rotateRepeat"};

// Only regular files are probed: a device or a pipe named as media could block the reader.
bool FileExists(const std::string& path) {
    // The error_code overloads do not throw, so a path that cannot be examined simply counts as no
    // file. A missing path gives false without a log; the warning is for something that exists but
    // is not a regular file.
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return true;
    if (std::filesystem::exists(path, error)) UMB_LOGW(kTag, "\"%s\" is no file", path.c_str());
    return false;
}

// The video duration the media information parser reports (microseconds) in seconds, kept in
// single precision; 0 when it reports none.
double GifDuration(const std::string& path) {
    zerivo::nerbo::MediaInfoParser parser;
    if (parser.Start(path) != 0) {
        UMB_LOGW(kTag, "no media information in \"%s\"", path.c_str());
        return 0.0;
    }
    const char* text = parser.GetValue(zerivo::nerbo::kInfoVideoDuration);
    // Missing text gives 0, and so does text that does not start with a number.
    const long long micros = text ? std::strtoll(text, nullptr, 10) : 0;
    // A reported 2500000 gives 2.5 seconds. The float arithmetic rounds long durations to about
    // seven significant digits.
    return static_cast<float>(micros) / 1000000.0f;
}

std::optional<KTPValue> ModelDictionary(const std::shared_ptr<ZanfoJSONModel>& model) {
    // No model gives no value instead of an empty dictionary, so an absent transition or fade is
    // not written as an object without fields.
    if (!model) return std::nullopt;
    return KTPValue(model->toDictionary());
}

// A property written and read by the clip's hooks, not by the reflective steps.
ZanfoJSONProperty HookProperty(std::string name, ZanfoJSONProperty::Type type) {
    ZanfoJSONProperty property;
    property.name = std::move(name);
    property.type = type;
    // Yields no value on purpose: customToDictionary supplies the entry of this name, and
    // customInit reads it.
    property.get = [](const ZanfoJSONModel&) { return std::optional<KTPValue>(); };
    return property;
}

ZanfoJSONProperty ReadOnlyProperty(std::string name, ZanfoJSONProperty::Type type,
                                   std::function<KTPValue(const ZanfoJSONModel&)> get) {
    ZanfoJSONProperty property;
    property.name = std::move(name);
    property.type = type;
    // Only a getter is assigned, so such an entry describes the object and gives no way to change
    // it.
    property.get = [get = std::move(get)](const ZanfoJSONModel& model) {
        return std::optional<KTPValue>(get(model));
    };
    return property;
}

std::string DescriptionOf(const ZanfoJSONModel& model) {
    char text[64];
    // Contains the object's address, so the text differs between objects and between runs;
    // snprintf cuts it if it should exceed the buffer.
    std::snprintf(text, sizeof(text), "<ZanfoClip: %p>", static_cast<const void*>(&model));
    return text;
}

}  // namespace

std::shared_ptr<ZanfoClip> ZanfoClip::initWithVideoPath(const std::string& path,
                                                        double animDuration) {
    auto clip = std::make_shared<ZanfoClip>();
    // Set before setSrc, which chooses by media type how to probe the file.
    clip->mediaType_ = kVideo;
    clip->setSrc(path);
    clip->fadeDuration_ = animDuration;
    // By default the whole file plays. If the file is missing, the total is 0 and so is the
    // duration.
    clip->duration_ = clip->totalDuration_;
    return clip;
}

std::shared_ptr<ZanfoClip> ZanfoClip::initWithVideoPath(const std::string& path, double startTime,
                                                        double duration, double animDuration) {
    std::shared_ptr<ZanfoClip> clip = initWithVideoPath(path, animDuration);
    // The fields are assigned directly and limited once, when both are known. For a 10 second
    // video, startTime 4 and duration 8 end up as 4 and 6.
    clip->startTime_ = startTime;
    clip->duration_ = duration;
    clip->limitDuration();
    return clip;
}

std::shared_ptr<ZanfoClip> ZanfoClip::initWithImagePath(const std::string& path, double duration,
                                                        double animDuration) {
    auto clip = std::make_shared<ZanfoClip>();
    clip->mediaType_ = kImage;
    // Bypasses setSrc: an image has no length to probe, and the given duration is taken as it is.
    clip->src_ = path;
    clip->fadeDuration_ = animDuration;
    platform::ImageSize size;
    // An image whose size cannot be read still gives a clip; the failure is only logged and the
    // size fields keep their initial values.
    if (platform::ReadImageSize(path, &size)) {
        clip->mediaWidth_ = size.width;
        clip->mediaHeight_ = size.height;
    } else {
        UMB_LOGW(kTag, "no image size in \"%s\"", path.c_str());
    }
    clip->duration_ = duration;
    return clip;
}

std::shared_ptr<ZanfoClip> ZanfoClip::initWithGifPath(const std::string& path) {
    auto clip = std::make_shared<ZanfoClip>();
    clip->mediaType_ = kGif;
    clip->setSrc(path);
    // The whole animation plays by default; its length comes from the probe in setSrc, so the
    // media type must be set before it.
    clip->duration_ = clip->totalDuration_;
    return clip;
}

std::shared_ptr<ZanfoClip> ZanfoClip::initWithGifPath(const std::string& path, double startTime,
                                                      double duration) {
    std::shared_ptr<ZanfoClip> clip = initWithGifPath(path);
    clip->startTime_ = startTime;
    clip->duration_ = duration;
    clip->limitDuration();
    return clip;
}

void ZanfoClip::setSrc(std::optional<std::string> src) {
    // The same path is not probed again, even if the media type or the file's content has changed
    // since.
    if (src && src_ && *src == *src_) return;
    src_ = std::move(src);
    // Without a readable file the total becomes 0, which switches limitDuration off: start and
    // duration then stay as set, so a clip whose media is absent keeps its cut.
    if (!src_ || !FileExists(*src_)) {
        totalDuration_ = 0.0;
        return;
    }
    // Other media types keep the length and size they have. A new total is not applied to start
    // and duration here; that happens at the next change of either.
    if (mediaType_ == kGif) {
        totalDuration_ = GifDuration(*src_);
    } else if (mediaType_ == kVideo) {
        const zerivo::nerbo::MediaAsset asset(*src_);
        mediaWidth_ = asset.zanfoNaturalSize().width;
        mediaHeight_ = asset.zanfoNaturalSize().height;
        totalDuration_ = asset.zanfoDuration();
    }
}

// Moving the start can shorten the piece: in a 10 second video with duration 8, a start of 4
// leaves 6. Moving it back does not restore the lost 2 seconds.
void ZanfoClip::setStartTime(double value) {
    if (value == startTime_) return;
    startTime_ = value;
    limitDuration();
}

void ZanfoClip::setDuration(double value) {
    if (value == duration_) return;
    duration_ = value;
    limitDuration();
}

// Keeps the piece inside the media, so that startTime_ + duration_ does not pass totalDuration_.
void ZanfoClip::limitDuration() {
    // A total of 0 means the length is unknown, and nothing is cut; the negated comparison treats
    // NaN the same way.
    if (!(totalDuration_ > 0.0)) return;
    duration_ = std::min(duration_, totalDuration_ - startTime_);
    // Reached when the start lies behind the end: with a total of 10 and a start of 12 the rest is
    // -2, so the piece becomes empty at 10. A negative duration ends the same way.
    if (duration_ < 0.0) {
        duration_ = 0.0;
        startTime_ = totalDuration_;
    }
}

// Swaps the media while keeping the clip's duration, so the timeline need not change. All checks
// come before the first assignment, so a refused replacement leaves the clip as it was.
bool ZanfoClip::replacePath(const std::string& path, int64_t type, double startTime) {
    // A negative start counts as the beginning of the file.
    const double start = std::max(0.0, startTime);
    if (!FileExists(path)) return false;
    if (type == kVideo) {
        const zerivo::nerbo::MediaAsset asset(path);
        const double length = asset.zanfoDuration();
        // The new media must fill the whole duration from the new start: a duration of 5 from
        // start 3 is refused for a 7 second video (4 left) and accepted for an 8 second one.
        if (duration_ > length - start) return false;
        mediaType_ = kVideo;
        src_ = path;
        startTime_ = start;
        totalDuration_ = length;
        mediaWidth_ = asset.zanfoNaturalSize().width;
        mediaHeight_ = asset.zanfoNaturalSize().height;
        return true;
    }
    if (type == kGif) {
        const double length = GifDuration(path);
        if (duration_ > length - start) return false;
        mediaType_ = kGif;
        src_ = path;
        startTime_ = start;
        totalDuration_ = length;
        // GifDuration yields no size, so the former media's size is cleared instead of being kept
        // for the wrong file.
        mediaWidth_ = 0;
        mediaHeight_ = 0;
        return true;
    }
    if (type == kImage) {
        platform::ImageSize size;
        // Unlike a video that is too short, an unreadable image size does not refuse the
        // replacement.
        if (!platform::ReadImageSize(path, &size))
            UMB_LOGW(kTag, "no image size in \"%s\"", path.c_str());
        mediaType_ = kImage;
        src_ = path;
        mediaWidth_ = size.width;
        mediaHeight_ = size.height;
        return true;
    }
    // Other media types are refused, even if the file exists.
    return false;
}

void ZanfoClip::addAction(const std::shared_ptr<ZanfoAction>& action) {
    // Compared by pointer, so the same action object is held once, while two equal but separate
    // ones are both kept. Null is ignored.
    if (!action || std::find(actions_.begin(), actions_.end(), action) != actions_.end()) return;
    actions_.push_back(action);
}

void ZanfoClip::removeAction(const std::shared_ptr<ZanfoAction>& action) {
    actions_.erase(std::remove(actions_.begin(), actions_.end(), action), actions_.end());
}

void ZanfoClip::runAction(const std::shared_ptr<ZanfoAction>& action) {
    if (!action) {
        UMB_LOGW(kTag, "no action to run on stream %d", streamId_);
        return;
    }
    // Target and list entry are set before the notification goes out, so whoever receives it finds
    // the action complete. Running an action already in the list adds no second entry but posts
    // again.
    action->setTargetID(streamId_);
    action->setIsStream(true);
    addAction(action);
    ZanfoPostActionNotification(kNotificationAddAction, action);
}

void ZanfoClip::stopAction(const std::shared_ptr<ZanfoAction>& action) {
    if (!action) return;
    // Removed before posting, so receivers see the list without it. The notification goes out even
    // if the action was not in the list.
    removeAction(action);
    ZanfoPostActionNotification(kNotificationRemoveAction, action);
}

std::shared_ptr<KTPArray> ZanfoClip::convertActions() const {
    auto array = std::make_shared<KTPArray>();
    for (const std::shared_ptr<ZanfoAction>& action : actions_) {
        if (action) array->pemrik_addObject(KTPValue(action->toDictionary()));
    }
    return array;
}

void ZanfoClip::convertFromJsonActions(const KTPArray& entries) {
    for (const KTPValue& entry : entries.items()) {
        std::shared_ptr<KTPDictionary> stored = entry.dictionary();
        // Entries that are not objects are passed over, so one bad entry does not lose the others.
        if (!stored) continue;
        const std::optional<std::string> kind = stored->pemrik_stringValueForKey("type");
        // The type is checked against kActionKinds before an action is restored; a null result
        // from the restore is skipped too.
        if (!kind ||
            std::find(kActionKinds.begin(), kActionKinds.end(), *kind) == kActionKinds.end())
            continue;
        if (std::shared_ptr<ZanfoAction> action = ZanfoAction::actionWithRestore(stored.get()))
            actions_.push_back(std::move(action));
    }
}

bool ZanfoClip::customInit(const KTPDictionary* dictionary) {
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    // Works on the path already read and maps it to the current container. If the mapping changes
    // nothing, setSrc returns at once and the file is not probed again.
    if (src_) setSrc(ZanfoCurrentContainerPath(*src_));
    transitionEffect_ = ZanfoTransitionEffect::transitionWithDictionary(
        stored.pemrik_dictionaryValueForKey("transitionEffect").get());
    // The transition holds a file path of its own, which needs the same mapping as the clip's
    // source.
    if (transitionEffect_ && transitionEffect_->path())
        transitionEffect_->setPath(ZanfoCurrentContainerPath(*transitionEffect_->path()));
    // Cleared first, so that reading into a clip that already has actions replaces them instead of
    // appending; the audio effects below are handled likewise.
    actions_.clear();
    if (std::shared_ptr<KTPArray> entries = stored.pemrik_arrayValueForKey("actions"))
        convertFromJsonActions(*entries);
    audioEffects_.clear();
    if (std::shared_ptr<KTPArray> entries = stored.pemrik_arrayValueForKey("audioEffects")) {
        for (const KTPValue& entry : entries->items()) {
            std::shared_ptr<KTPDictionary> effect = entry.dictionary();
            if (!effect) continue;
            if (auto read = initWithDictionary<ZanfoAudioEffect>(effect.get()))
                audioEffects_.push_back(std::move(read));
        }
    }
    // A fade missing from the dictionary leaves the member as it is, whereas the lists and the
    // transition are replaced in either case.
    if (std::shared_ptr<KTPDictionary> fade = stored.pemrik_dictionaryValueForKey("fadeIn"))
        fadeIn_ = initWithDictionary<ZanfoAudioFade>(fade.get());
    if (std::shared_ptr<KTPDictionary> fade = stored.pemrik_dictionaryValueForKey("fadeOut"))
        fadeOut_ = initWithDictionary<ZanfoAudioFade>(fade.get());
    return true;
}

std::shared_ptr<KTPDictionary> ZanfoClip::customToDictionary(
    std::shared_ptr<KTPDictionary> dictionary) const {
    // The names written here must match those customInit reads and the HookProperty entries of the
    // table; a new nested member needs all three.
    dictionary->set("actions", KTPValue(convertActions()));
    dictionary->pemrik_setObject(ModelDictionary(transitionEffect_), "transitionEffect");
    auto effects = std::make_shared<KTPArray>();
    for (const std::shared_ptr<ZanfoAudioEffect>& effect : audioEffects_)
        effects->pemrik_addObject(ModelDictionary(effect));
    dictionary->set("audioEffects", KTPValue(effects));
    dictionary->pemrik_setObject(ModelDictionary(fadeIn_), "fadeIn");
    dictionary->pemrik_setObject(ModelDictionary(fadeOut_), "fadeOut");
    return dictionary;
}

const ZanfoJSONPropertyTable& ZanfoClip::PropertyTable() {
    using C = ZanfoClip;
    using Type = ZanfoJSONProperty::Type;
    // Several setters depend on each other: setSrc reads the media type, and setStartTime and
    // setDuration cut by the total length. The table lists mediaType before src, and src before
    // startTime and duration; keep that in mind when moving entries.
    static const ZanfoJSONPropertyTable kTable{
        nullptr,
        {MakeJSONProperty("totalDuration", &C::totalDuration, &C::setTotalDuration),
         HookProperty("actions", Type::kArray),
         MakeJSONProperty("mediaType", &C::mediaType, &C::setMediaType),
         MakeJSONProperty("mediaHeight", &C::mediaHeight, &C::setMediaHeight),
         MakeJSONProperty("mediaWidth", &C::mediaWidth, &C::setMediaWidth),
         MakeJSONProperty("src", &C::src, &C::setSrc),
         MakeJSONProperty("startTime", &C::startTime, &C::setStartTime),
         MakeJSONProperty("fadeDuration", &C::fadeDuration, &C::setFadeDuration),
         MakeJSONProperty("displayMode", &C::displayMode, &C::setDisplayMode),
         MakeJSONProperty("rotation", &C::rotation, &C::setRotation),
         MakeJSONProperty("brightnessValue", &C::brightnessValue, &C::setBrightnessValue),
         MakeJSONProperty("contrastValue", &C::contrastValue, &C::setContrastValue),
         MakeJSONProperty("saturationValue", &C::saturationValue, &C::setSaturationValue),
         MakeJSONProperty("sharpnessValue", &C::sharpnessValue, &C::setSharpnessValue),
         MakeJSONProperty("vignetteValue", &C::vignetteValue, &C::setVignetteValue),
         MakeJSONProperty("horizontalFlip", &C::horizontalFlip, &C::setHorizontalFlip),
         MakeJSONProperty("duration", &C::duration, &C::setDuration),
         MakeJSONProperty("streamId", &C::streamId, &C::setStreamId),
         HookProperty("transitionEffect", Type::kObject),
         HookProperty("audioEffects", Type::kArray),
         HookProperty("fadeIn", Type::kObject),
         HookProperty("fadeOut", Type::kObject),
         MakeJSONProperty("audioMixWeight", &C::audioMixWeight, &C::setAudioMixWeight),
         MakeJSONProperty("denoiseWeight", &C::denoiseWeight, &C::setDenoiseWeight),
         MakeJSONProperty("audioRecordStartTime", &C::audioRecordStartTime,
                          &C::setAudioRecordStartTime),
         ReadOnlyProperty("hash", Type::kUInt64,
                          [](const ZanfoJSONModel& model) {
                              // The object's address as a number: it tells live objects apart but
                              // means nothing in a later run.
                              return KTPValue::UInt(reinterpret_cast<uintptr_t>(&model));
                          }),
         ReadOnlyProperty("superclass", Type::kClass,
                          [](const ZanfoJSONModel&) { return KTPValue(); }),
         ReadOnlyProperty(
             "description", Type::kString,
             [](const ZanfoJSONModel& model) { return KTPValue(DescriptionOf(model)); }),
         ReadOnlyProperty("debugDescription", Type::kString, [](const ZanfoJSONModel& model) {
             // Same text as "description", so the two entries cannot drift apart.
             return KTPValue(DescriptionOf(model));
         })}};
    return kTable;
}

}  // namespace zanfo
