/*
 * Holds the state shared by the kinds of video clip: source, file and timeline ranges, picture
 * settings, effects and actions, and carries it to and from a dictionary. Effects and actions live
 * in two lists of records; the audio lookups, the resource methods and updateMediaId all search
 * the effect list by dynamic type. audioEffectRecords and actionRecords turn public objects into
 * records and return them without storing them, so the caller decides when the clip changes. On
 * loading, the output size and the type must be read first, because later fields depend on them.
 */
#include "api/project/KTPBaseVideoTrackClip.h"

#include <cmath>

#include "api/project/KTPBlurBackgroundEffect.h"
#include "api/project/KTPIDGenerator.h"
#include "api/project/KTPRunningDisplayEffect.h"
#include "api/project/KTPTransitionEffect.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kVideoTrackClipTag = "KTPBaseVideoTrackClip";

// The last component of a path, trailing separators ignored, as the platform names it.
std::string VideoClipLastPathComponent(const std::string& path) {
    // Example: in "/a/b//" the last character that is no separator is at 3 and the separator
    // before it at 2, so one character from position 3 is taken: "b". A path of separators only
    // gives "/", an empty one stays empty.
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? std::string() : std::string("/");
    const size_t slash = path.rfind('/', end);
    return path.substr(slash == std::string::npos ? 0 : slash + 1,
                       slash == std::string::npos ? end + 1 : end - slash);
}

// NaN and both infinities become 0; any other value, negative ones included, passes unchanged.
double VideoClipFiniteTime(double seconds) {
    return std::isfinite(seconds) ? seconds : 0.0;
}

}  // namespace

KTPBaseVideoTrackClip::KTPBaseVideoTrackClip()
    : mediaId_(static_cast<int32_t>(KTPIDGenerator::GenerateNextId())) {}

// The base has no type to name, so it logs and answers nothing; saveToDictionary leaves out
// "ClassType" when it gets no value.
std::optional<std::string> KTPBaseVideoTrackClip::ClipClassType() {
    UMB_LOGE(kVideoTrackClipTag, "ClipClassType: 子类必须给出类型");
    return std::nullopt;
}

// The file holds its own codes, 2 for a gif, 1 for an image and 0 for everything else, so this
// method and clipTypeWithStoreValue must change together.
int64_t KTPBaseVideoTrackClip::storeValueWithClipType(int64_t clipType) {
    if (clipType == kClipTypeGif) return 2;
    if (clipType == kClipTypeImage) return 1;
    return 0;
}

// An unknown code counts as video: a stored 7 loads as kClipTypeVideo and is written back as 0.
int64_t KTPBaseVideoTrackClip::clipTypeWithStoreValue(int64_t storeValue) {
    if (storeValue == 2) return kClipTypeGif;
    if (storeValue == 1) return kClipTypeImage;
    return kClipTypeVideo;
}

// Blur background and running display effects name their clip by its id in their editor objects.
// They are retargeted here, since otherwise they would go on pointing at the old id; a record
// without an editor object is passed over.
void KTPBaseVideoTrackClip::updateMediaId(int32_t mediaId) {
    mediaId_ = mediaId;
    for (const std::shared_ptr<KTPEffect>& effect : internalEffects_) {
        if (auto* blur = dynamic_cast<KTPBlurBackgroundEffect*>(effect.get())) {
            if (std::shared_ptr<ZanfoEffectBlurBackground> editor = blur->editorEffect())
                editor->setTargetStreamId(mediaId);
        } else if (auto* display = dynamic_cast<KTPRunningDisplayEffect*>(effect.get())) {
            if (std::shared_ptr<ZanfoEffectRunningDisplayMode> editor = display->editorEffect())
                editor->setTargetStreamId(mediaId);
        }
    }
}

// Made on first use even through a const clip, so saving or describing one may write source_.
const std::shared_ptr<KTPSource>& KTPBaseVideoTrackClip::source() const {
    if (!source_) source_ = std::make_shared<KTPSource>(sourceType());
    return source_;
}

// A new source replaces the old one rather than having its path changed, so whoever still holds
// the earlier object keeps the earlier path.
void KTPBaseVideoTrackClip::updateSourceWithPath(std::optional<std::string> path) {
    source_ = std::make_shared<KTPSource>(sourceType());
    source_->setPath(std::move(path));
}

std::shared_ptr<KTPAudioEffect> KTPBaseVideoTrackClip::audioEffect() const {
    return KTPEffect::firstEffectOfKind<KTPAudioEffect>(internalEffects_);
}

std::shared_ptr<KTPAudioFadeEffect> KTPBaseVideoTrackClip::fadeInEffect() const {
    return KTPAudioFadeEffect::firstInList(internalEffects_, true);
}

std::shared_ptr<KTPAudioFadeEffect> KTPBaseVideoTrackClip::fadeOutEffect() const {
    return KTPAudioFadeEffect::firstInList(internalEffects_, false);
}

// The order is voices, fade-in, fade-out, with nulls left out: voices A, null, B and only a
// fade-out give three records, the last with its fade-in flag false.
std::vector<std::shared_ptr<KTPEffect>> KTPBaseVideoTrackClip::audioEffectRecords(
    const std::vector<std::shared_ptr<ZanfoAudioEffect>>& audioEffects,
    const std::shared_ptr<ZanfoAudioFade>& fadeIn, const std::shared_ptr<ZanfoAudioFade>& fadeOut) {
    std::vector<std::shared_ptr<KTPEffect>> records;
    for (const std::shared_ptr<ZanfoAudioEffect>& effect : audioEffects) {
        if (!effect) continue;
        auto record = std::make_shared<KTPAudioEffect>();
        record->updateWithEffect(effect);
        records.push_back(std::move(record));
    }
    for (const auto& [fade, isFadeIn] : {std::pair{fadeIn, true}, std::pair{fadeOut, false}}) {
        if (!fade) continue;
        auto record = std::make_shared<KTPAudioFadeEffect>();
        record->updateWithEffect(fade);
        record->setFadeIn(isFadeIn);
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<std::shared_ptr<KTPAction>> KTPBaseVideoTrackClip::actionRecords(
    const std::vector<std::shared_ptr<ZanfoAction>>& actions) const {
    std::vector<std::shared_ptr<KTPAction>> records;
    for (const std::shared_ptr<ZanfoAction>& action : actions) {
        if (std::shared_ptr<KTPAction> record = KTPAction::actionWithNativeAction(action))
            records.push_back(std::move(record));
    }
    // Raw records already held are carried over behind the new ones, because a list built from the
    // given actions alone would lose them. Holding raw R and known K, a call with action X yields
    // X, R: K is replaced, and R survives but moves to the end.
    for (const std::shared_ptr<KTPAction>& held : internalActions_) {
        if (dynamic_cast<const KTPRawAction*>(held.get())) records.push_back(held);
    }
    return records;
}

// Only custom transitions are listed. The node shares ownership of the effect, so the effect
// outlives its removal from the clip for as long as the resource is held.
std::vector<std::shared_ptr<KTPResourceModel>> KTPBaseVideoTrackClip::allResources() const {
    std::vector<std::shared_ptr<KTPResourceModel>> resources;
    for (const std::shared_ptr<KTPEffect>& effect : internalEffects_) {
        auto* custom = dynamic_cast<KTPTransitionCustomEffect*>(effect.get());
        if (!custom) continue;
        resources.push_back(
            std::make_shared<KTPResourceModel>(KTPResourceModel::kResourceModuleCustomTransition,
                                               std::shared_ptr<void>(effect), custom->source()));
    }
    return resources;
}

bool KTPBaseVideoTrackClip::removeNodeWithResource(const KTPResourceModel& resource) {
    const void* node = resource.ktpNode().get();
    // Without this check a resource with no node would match the first null entry in the list and
    // erase it.
    if (!node) return false;
    for (auto it = internalEffects_.begin(); it != internalEffects_.end(); ++it) {
        // Identity is the sole test, so an effect of any kind can be removed this way, not just
        // those allResources lists.
        if (static_cast<const void*>(it->get()) == node) {
            internalEffects_.erase(it);
            return true;
        }
    }
    return false;
}

std::string KTPBaseVideoTrackClip::description() const {
    const std::optional<std::string>& path = source()->path();
    return "VideoTrackClip{ID=" + std::to_string(mediaId_) +
           ", S=" + (path ? VideoClipLastPathComponent(*path) : std::string()) + "}";
}

std::shared_ptr<KTPDictionary> KTPBaseVideoTrackClip::saveToDictionary() const {
    auto d = std::make_shared<KTPDictionary>();
    if (std::optional<std::string> classType = clipClassType())
        d->pemrik_setObject(KTPValue(*classType), "ClassType");
    d->pemrik_setInt(static_cast<int32_t>(storeValueWithClipType(type_)), "Type");
    d->pemrik_setObject(KTPValue(source()->saveToDictionary()), "Source");
    d->pemrik_setFloat(clipIn_, "In");
    d->pemrik_setFloat(clipOut_, "Out");
    d->pemrik_setFloat(clipDuration_, "Duration");
    d->pemrik_setFloat(timelineIn_, "TimelineIn");
    d->pemrik_setFloat(timelineOut_, "TimelineOut");
    d->pemrik_setInt(clipWidth_, "Width");
    d->pemrik_setInt(clipHeight_, "Height");
    d->pemrik_setInt(clipRotation_, "Rotation");
    d->pemrik_setFloat(brightnessValue_, "BrightnessValue");
    d->pemrik_setFloat(contrastValue_, "ContrastValue");
    d->pemrik_setFloat(vignetteValue_, "VignetteValue");
    d->pemrik_setFloat(saturationValue_, "SaturationValue");
    d->pemrik_setFloat(sharpnessValue_, "SharpnessValue");
    d->pemrik_setBool(horizontalFlip_, "HorizontalFlip");
    d->pemrik_setInt(mixWeight(), "MixWeight");
    d->pemrik_setInt(denoiseWeight_, "DenoiseWeight");
    // The key is written only when there is one, so a clip without a node key does not turn into
    // one with an empty key.
    if (nodeKey_) d->pemrik_setObject(KTPValue(*nodeKey_), "NodeKey");
    d->pemrik_setObject(KTPValue(KTPEffect::saveEffects(internalEffects_)), "Effects");
    d->pemrik_setObject(KTPValue(KTPAction::saveActions(internalActions_)), "Actions");
    return d;
}

void KTPBaseVideoTrackClip::loadFromDictionary(const KTPDictionary* dictionary) {
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    // Read ahead of the rest because the actions at the end are loaded with it. saveToDictionary
    // does not write these two keys; the track adds them to each clip's dictionary before loading.
    outputSize_ = {d.pemrik_doubleValueForKey("OutputWidth"),
                   d.pemrik_doubleValueForKey("OutputHeight")};
    // Set before the times, since it decides the duration: with timeline 2..7 and a stored
    // "Duration" of 3, an image gets 5 and a video keeps 3.
    type_ = clipTypeWithStoreValue(d.pemrik_intValueForKey("Type"));
    // Loading starts from a fresh source, so a source object handed out earlier is not altered.
    source_ = std::make_shared<KTPSource>(sourceType());
    source_->loadFromDictionary(d.pemrik_dictionaryValueForKey("Source").get());
    clipIn_ = d.pemrik_floatValueForKey("In");
    clipOut_ = d.pemrik_floatValueForKey("Out");
    // Held as the file will hold them (a non-finite time is written as 0), so that a still
    // image's length below reads back the same.
    timelineIn_ = VideoClipFiniteTime(d.pemrik_floatValueForKey("TimelineIn"));
    timelineOut_ = VideoClipFiniteTime(d.pemrik_floatValueForKey("TimelineOut"));
    // A still image lasts as long as it stands on the timeline.
    clipDuration_ = type_ == kClipTypeImage ? timelineOut_ - timelineIn_
                                            : d.pemrik_floatValueForKey("Duration");
    clipWidth_ = d.pemrik_intValueForKey("Width");
    clipHeight_ = d.pemrik_intValueForKey("Height");
    clipRotation_ = d.pemrik_intValueForKey("Rotation");
    brightnessValue_ = static_cast<float>(d.pemrik_floatValueForKey("BrightnessValue"));
    contrastValue_ = static_cast<float>(d.pemrik_floatValueForKey("ContrastValue"));
    vignetteValue_ = static_cast<float>(d.pemrik_floatValueForKey("VignetteValue"));
    saturationValue_ = static_cast<float>(d.pemrik_floatValueForKey("SaturationValue"));
    sharpnessValue_ = static_cast<float>(d.pemrik_floatValueForKey("SharpnessValue"));
    horizontalFlip_ = d.pemrik_boolValueForKey("HorizontalFlip");
    mixWeight_ = d.pemrik_intValueForKey("MixWeight");
    denoiseWeight_ = d.pemrik_intValueForKey("DenoiseWeight");
    nodeKey_ = d.pemrik_stringValueForKey("NodeKey");
    // This pass only logs. The reads below fetch both keys again and replace both lists entirely,
    // whatever the clip held before.
    for (const char* key : {"Effects", "Actions"}) {
        const KTPValue* list = d.pemrik_fetchDataForKey(key);
        if (list && !list->array())
            UMB_LOGW(kVideoTrackClipTag, "\"%s\" is no array; read as empty", key);
    }
    internalEffects_ = KTPEffect::effectsWithArray(d.pemrik_arrayValueForKey("Effects").get());
    internalActions_ =
        KTPAction::actionsWithArray(d.pemrik_arrayValueForKey("Actions").get(), outputSize_);
}

}  // namespace zanfo
