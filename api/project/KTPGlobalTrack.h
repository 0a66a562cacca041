#pragma once
// A global track in the project file: an overlay of the whole video (the doodle, the watermark,
// the tail watermark), one element of the timeline's "GlobalTracks" list tagged by "Type". The
// kinds convert to and from the image effect (ZanfoEffectImage) that the editor shows.
//
// Placement: the picture's centre (x, y) and size (width, height) as fractions of the output
// size, origin at the top left, y downward; outputSize is never saved (the factory or the
// project manager sets it). Saved as "Type" (left out on the base, which has no tag), "Source"
// (the picture's KTPSource; a new image source is made on first read), "X", "Y", "Width" and
// "Height" (single precision), then each kind's keys. Loading reads the four numbers as they are
// (a missing key reads 0); the paint track has its own rules.
//
// globalTrackOrRawWithDictionary keeps an object of a tag this build does not know as a
// KTPRawGlobalTrack, written back unchanged, for list owners that must not lose it.
//
// From an image effect, the fractions are its position and size over its display size; a display
// side of 0 or less (or a result that is not finite) keeps the previous fractions and logs, so a
// file never holds NaN. Back to an image, the frame is the fractions times outputSize. Converting
// from an image while outputSize is still 0 x 0 logs "Set Output Size First..." and goes on.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/objects/ZanfoGeometry.h"
#include "api/project/KTPSource.h"
#include "api/project/KTPTrack.h"

namespace zanfo {

class KTPGlobalTrack : public KTPTrack {
  public:
    ~KTPGlobalTrack() override = default;

    // The kind whose tag "Type" holds exactly ("paint", "watermark", "tail_watermark") with
    // outputSize set, then loaded; nothing for any other value and for no dictionary.
    static std::shared_ptr<KTPGlobalTrack> globalTrackWithDictionary(
        const KTPDictionary* dictionary, ZanfoSize outputSize);
    // As globalTrackWithDictionary, but an object of another or no tag comes back as a
    // KTPRawGlobalTrack (with a warning). Nothing only for no dictionary.
    static std::shared_ptr<KTPGlobalTrack> globalTrackOrRawWithDictionary(
        const KTPDictionary* dictionary, ZanfoSize outputSize);

    // The tag written as "Type"; empty on the base.
    virtual std::string type() const { return {}; }
    // "<Kind>{mid:<trackId>, path=<last path component>}".
    std::string description() const;

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    // The track part, "Source", then the placement (loadPlacement).
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    // The held source; a new image source on first read.
    const std::shared_ptr<KTPSource>& source();
    void setSource(std::shared_ptr<KTPSource> source) { source_ = std::move(source); }
    float x() const { return x_; }
    void setX(float value) { x_ = value; }
    float y() const { return y_; }
    void setY(float value) { y_ = value; }
    float width() const { return width_; }
    void setWidth(float value) { width_ = value; }
    float height() const { return height_; }
    void setHeight(float value) { height_ = value; }
    const ZanfoSize& outputSize() const { return outputSize_; }
    void setOutputSize(const ZanfoSize& size) { outputSize_ = size; }
    ZanfoPoint normalizedCenter() const { return {x_, y_}; }
    ZanfoSize normalizedSize() const { return {width_, height_}; }

  protected:
    KTPGlobalTrack() = default;

    // The kind's name in description.
    virtual const char* descriptionName() const { return "GlobalTrack"; }
    // Reads "X", "Y", "Width" and "Height" as they are.
    virtual void loadPlacement(const KTPDictionary& dictionary);
    // The common steps from an image effect: trackId (without retargeting anything), the source's
    // path and the fractions of the image's display size. False for no image (logged).
    bool takePlacementFromImage(const std::shared_ptr<ZanfoEffectImage>& image);
    // A new image effect with effectVid trackId, the source's path, outputSize as display and
    // the frame the fractions give.
    std::shared_ptr<ZanfoEffectImage> makeImage();

  private:
    std::shared_ptr<KTPSource> source_;
    float x_ = 0.0f;
    float y_ = 0.0f;
    float width_ = 0.0f;
    float height_ = 0.0f;
    ZanfoSize outputSize_;
};

// A global track whose tag this build does not know: its dictionary, kept and written back as
// read. It has no placement or picture of its own.
class KTPRawGlobalTrack final : public KTPGlobalTrack {
  public:
    explicit KTPRawGlobalTrack(const KTPDictionary* dictionary = nullptr);

    // The stored "Type" when it is a string, else empty.
    std::string type() const override;
    // A copy of the dictionary as read.
    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    // Replaces the kept dictionary by a copy of this one.
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    const KTPDictionary& dictionary() const { return dictionary_; }

  protected:
    const char* descriptionName() const override { return "RawGlobalTrack"; }

  private:
    KTPDictionary dictionary_;
};

}  // namespace zanfo
