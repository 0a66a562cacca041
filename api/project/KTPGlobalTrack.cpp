/*
 * Keeps an overlay's picture and its placement as fractions, and converts them to and from the
 * positions of an image effect. Loading fills the source, then hands the numbers to the virtual
 * loadPlacement. takePlacementFromImage divides by the image's own display size and makeImage
 * multiplies by outputSize_, so an overlay keeps its relative place when the two differ. The raw
 * track bypasses all this and only keeps a dictionary.
 */
#include "api/project/KTPGlobalTrack.h"

#include <cmath>
#include <cstdio>

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

constexpr const char* kGlobalTrackTag = "KTPGlobalTrack";

// Trailing slashes go first, so "/a/b/" gives "b"; the loop stops at one character, so "/" stays
// "/". A path without a slash comes back whole.
std::string GlobalTrackLastComponent(const std::optional<std::string>& path) {
    if (!path) return "(null)";
    std::string_view text = *path;
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    const size_t slash = text.rfind('/');
    if (slash == std::string_view::npos || text == "/") return std::string(text);
    return std::string(text.substr(slash + 1));
}

}  // namespace

std::string KTPGlobalTrack::description() const {
    // Reads source_ directly, since source() is not const and would make one. The path is joined
    // outside the fixed buffer, so a long name is not cut.
    const std::optional<std::string> path = source_ ? source_->path() : std::nullopt;
    char head[64];
    std::snprintf(head, sizeof(head), "%s{mid:%d, path=", descriptionName(), trackId());
    return std::string(head) + GlobalTrackLastComponent(path) + "}";
}

const std::shared_ptr<KTPSource>& KTPGlobalTrack::source() {
    if (!source_) source_ = KTPSource::initWithType(KTPSource::kTypeImage);
    return source_;
}

std::shared_ptr<KTPDictionary> KTPGlobalTrack::saveToDictionary() const {
    std::shared_ptr<KTPDictionary> dictionary = KTPTrack::saveToDictionary();
    const std::string tag = type();
    if (!tag.empty()) dictionary->pemrik_setObject(KTPValue(tag), "Type");
    // The key is always written: a track without a source writes a new one's form.
    const std::shared_ptr<KTPSource> written =
        source_ ? source_ : KTPSource::initWithType(KTPSource::kTypeImage);
    dictionary->pemrik_setObject(KTPValue(written->saveToDictionary()), "Source");
    dictionary->pemrik_setFloat(x_, "X");
    dictionary->pemrik_setFloat(y_, "Y");
    dictionary->pemrik_setFloat(width_, "Width");
    dictionary->pemrik_setFloat(height_, "Height");
    return dictionary;
}

void KTPGlobalTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    KTPTrack::loadFromDictionary(dictionary);
    const KTPDictionary& stored = KTPDictionary::OrNothing(dictionary);
    const std::shared_ptr<KTPDictionary> sourceDictionary =
        stored.pemrik_dictionaryValueForKey("Source");
    source()->loadFromDictionary(sourceDictionary.get());
    loadPlacement(stored);
}

void KTPGlobalTrack::loadPlacement(const KTPDictionary& dictionary) {
    x_ = static_cast<float>(dictionary.pemrik_floatValueForKey("X"));
    y_ = static_cast<float>(dictionary.pemrik_floatValueForKey("Y"));
    width_ = static_cast<float>(dictionary.pemrik_floatValueForKey("Width"));
    height_ = static_cast<float>(dictionary.pemrik_floatValueForKey("Height"));
}

bool KTPGlobalTrack::takePlacementFromImage(const std::shared_ptr<ZanfoEffectImage>& image) {
    if (!image) {
        UMB_LOGW(kGlobalTrackTag, "%s: no image effect to take", description().c_str());
        return false;
    }
    if (outputSize_.width == 0.0 && outputSize_.height == 0.0)
        UMB_LOGE(kGlobalTrackTag, "Set Output Size First...");
    setTrackId(image->effectVid());
    source()->setPath(image->path());

    const ZanfoSize display = image->displaySize();
    const float x = static_cast<float>(image->position().x / display.width);
    const float y = static_cast<float>(image->position().y / display.height);
    const float width = static_cast<float>(image->size().width / display.width);
    const float height = static_cast<float>(image->size().height / display.height);
    // The divisions above run unchecked, and their results are judged here before a field changes.
    // The sides are tested as well because a negative display would give finite but negative
    // fractions.
    const bool usable = display.width > 0.0 && display.height > 0.0 && std::isfinite(x) &&
                        std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    if (!usable) {
        UMB_LOGW(kGlobalTrackTag,
                 "%s: image on a display of %gx%g at (%g,%g) size %gx%g gives no fractions; the "
                 "previous ones stay",
                 description().c_str(), display.width, display.height, image->position().x,
                 image->position().y, image->size().width, image->size().height);
        // The image still counts as taken: trackId and the source's path have already changed, and
        // only the fractions are the old ones.
        return true;
    }
    // On a 1280 by 720 display, a centre at (640, 180) and a size of 320 by 180 give x 0.5 and y,
    // width and height 0.25.
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
    return true;
}

std::shared_ptr<ZanfoEffectImage> KTPGlobalTrack::makeImage() {
    auto image = std::make_shared<ZanfoEffectImage>();
    image->setEffectVid(trackId());
    image->setPath(source()->path());
    const double w = outputSize_.width;
    const double h = outputSize_.height;
    image->setDisplaySize({w, h});
    // The frame starts at its top left corner, so half the size is taken off the centre. With x
    // 0.5 and the other fractions 0.25, an output of 1920 by 1080 gives a 480 by 270 frame at
    // (720, 135).
    image->setFrame(
        {{x_ * w - width_ * w / 2.0, y_ * h - height_ * h / 2.0}, {width_ * w, height_ * h}});
    return image;
}

KTPRawGlobalTrack::KTPRawGlobalTrack(const KTPDictionary* dictionary) {
    if (dictionary) dictionary_ = *dictionary;
}

std::string KTPRawGlobalTrack::type() const {
    return dictionary_.pemrik_stringValueForKey("Type").value_or(std::string());
}

std::shared_ptr<KTPDictionary> KTPRawGlobalTrack::saveToDictionary() const {
    // The base save is not called, so a trackId or placement set on this object does not reach the
    // file.
    return std::make_shared<KTPDictionary>(dictionary_);
}

void KTPRawGlobalTrack::loadFromDictionary(const KTPDictionary* dictionary) {
    // Loading from null empties the kept dictionary, and type() then reads empty.
    dictionary_ = dictionary ? *dictionary : KTPDictionary();
}

}  // namespace zanfo
