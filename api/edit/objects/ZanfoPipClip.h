#pragma once
// One picture-in-picture clip: a video or still image shown above the main track in a frame of its
// own, as a render model (ZanfoRenderModel.h, render mode 2, all six autoresizing bits) with its
// source, the range of the source it shows, scale, opacity, layer, stream, horizontal flip, a
// solid-colour border, colour adjustments and, for videos, audio settings.
//
// The size is the source fitted into the display keeping its aspect (originSize) times scale; a
// display change re-derives it and keeps the relative centre, except that the first display keeps
// a centre set before it. The render model's duration is the clip range's length; setDuration and
// setIsMirror do nothing (the flip is horizontalFlip). Clip times are capped at the source's
// length.
//
// Reports: every change of the clip's own properties (the bits below) is reported like a render
// model setter's, so inside an open change group it joins the group's merged report; setScale,
// setDisplaySize and cloneFrom are one group each. Changes made in place to the border, the colour
// adjustments or the audio settings are heard and reported with the object itself as old and new
// value (the adjustments and audio on every set, the border on every change).
//
// Engine record: nativePip, made with the clip. Before every merged report the clip copies itself
// into it (syncToNativePip), so a controller that hears the report hands on a current record; the
// record's change flags gather until whoever hands it to the engine clears them (the manager
// sends a copy and clears them once the engine took it). Times go in microseconds (truncated,
// saturating); a value that is no finite single-precision number goes as 0 with a log line. The
// audio goes only for a video (mediaType 0): mix weight volume / 100, denoise weight / 100, fades
// as kind and microseconds (in: shape x 2, out: shape x 2 + 1 for shapes 0 and 1; else 0 / 1), the
// voice effect as type and weight / 100; any other type sends zeros.
//
// Frame animations: the clip's actions, each aimed at the clip's stream (targetID, isStream) when
// it is added and whenever the stream changes.
//
// Source facts: the caller may read them (ZanfoPipClipReadSource) or hand them in; none means no
// file is there, and the clip then keeps only its path.
//
// Not thread-safe: a clip belongs to the thread that edits it. Held by std::shared_ptr; the
// border, adjustments and audio objects it hands out stay usable after it is gone (no longer
// heard).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoAction.h"
#include "api/edit/objects/ZanfoClipAudioInfo.h"
#include "api/edit/objects/ZanfoClipAugmentationInfo.h"
#include "api/edit/objects/ZanfoPureColorBorderInfo.h"
#include "api/edit/objects/ZanfoRenderModel.h"
#include "engine/model/Pip.h"

namespace zanfo {

// Bits of the clip's own properties, beyond those of the render model.
enum ZanfoPipClipChangeType : uint64_t {
    ZanfoPipClipChangeTypeZPosition = 2048,
    ZanfoPipClipChangeTypeScale = 4096,
    ZanfoPipClipChangeTypeAlpha = 8192,
    ZanfoPipClipChangeTypeClipTime = 16384,
    ZanfoPipClipChangeTypeBorder = 32768,
    ZanfoPipClipChangeTypeAugmentation = 65536,
    ZanfoPipClipChangeTypeAudio = 131072,
    ZanfoPipClipChangeTypeHorizontalFlip = 262144,
};

// What the caller read of a source file: a video's natural size and length in seconds, or an
// image's size (its length is not used). Negative or non-finite values read as 0, with a log line.
struct ZanfoPipClipSource {
    ZanfoSize resolution;
    double duration = 0.0;
};

// The facts of the file at `path` for a clip of the type: a video's natural size (display
// orientation, even sides) and length, an image's header size (length 0). None, logged, when no
// regular file is there; zero facts, logged, for a file that is no readable media file, has no
// video track or no readable image header.
std::optional<ZanfoPipClipSource> ZanfoPipClipReadSource(uint64_t type, const std::string& path);

// A pixel length as an integer, truncated toward zero, saturating, NaN as 0: how the project
// record and the engine copy take the source's resolution.
int32_t ZanfoPipClipPixelLength(double length);

class ZanfoPipClip : public ZanfoRenderModel {
  public:
    enum MediaType : uint64_t { kVideo = 0, kImage = 1 };
    static constexpr double kImageOriginDuration = 2147483647.0;
    static constexpr double kImageClipDuration = 3.0;

    // Render mode 2, mask 63, scale and alpha 1, a new augmentation, no border, no audio, a new
    // engine record.
    ZanfoPipClip();
    ~ZanfoPipClip() override;

    // A clip of the type (0 video, 1 image; another type reads like a video) over the file.
    static std::shared_ptr<ZanfoPipClip> initWithClipType(
        uint64_t type, const std::string& clipPath,
        const std::optional<ZanfoPipClipSource>& source);
    // The same with the facts read from the file (ZanfoPipClipReadSource).
    static std::shared_ptr<ZanfoPipClip> initWithClipType(uint64_t type,
                                                          const std::string& clipPath);
    // Stores the path and, with a source, its facts: a video's resolution and length, the range 0
    // to its length and audio settings; an image's size, a length of kImageOriginDuration, the
    // range 0 to 3 seconds and no audio. Once only: a second call is refused with a log line.
    void setClipPath(const std::string& clipPath, const std::optional<ZanfoPipClipSource>& source);
    // Swaps the source keeping the clip's length; false (nothing changed) without a source, or for
    // a video shorter than duration(). The size follows the new resolution.
    bool replaceClipType(uint64_t type, const std::string& clipPath,
                         const std::optional<ZanfoPipClipSource>& source);

    int32_t streamId() const { return streamId_; }
    // Sets the stream the engine gave the clip (also in the record) and aims every action at it;
    // nothing is reported.
    void updateStreamId(int32_t streamId);
    int32_t zPosition() const { return zPosition_; }
    void updateZPosition(int32_t zPosition);

    uint64_t mediaType() const { return mediaType_; }
    const std::string& clipPath() const { return clipPath_; }
    ZanfoSize clipResolution() const { return clipResolution_; }
    double clipOriginDuration() const { return clipOriginDuration_; }
    double clipStartTime() const { return clipStartTime_; }
    void setClipStartTime(double clipStartTime);
    double clipEndTime() const { return clipEndTime_; }
    void setClipEndTime(double clipEndTime);
    double clipDuration() const { return clipEndTime_ - clipStartTime_; }

    // The source fitted into the display keeping its aspect; 0 x 0 unless resolution and display
    // size are both positive.
    ZanfoSize originSize() const;
    double scale() const { return scale_; }
    // Sets the size to originSize() times the scale.
    void setScale(double scale);
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    bool horizontalFlip() const { return horizontalFlip_; }
    void setHorizontalFlip(bool horizontalFlip);

    const std::shared_ptr<ZanfoPureColorBorderInfo>& border() const { return border_; }
    // Keeps a copy given the clip's display size, unless the border equals the held one; none
    // removes it.
    void setBorder(const std::shared_ptr<const ZanfoPureColorBorderInfo>& border);
    const std::shared_ptr<ZanfoClipAugmentationInfo>& augmentation() const { return augmentation_; }
    // Present for a video made with a source; changed in place.
    const std::shared_ptr<ZanfoClipAudioInfo>& audio() const { return audio_; }

    // Appends the action aimed at the clip's stream: 0; -1 when the list holds it already, -2 for
    // no action (both logged, nothing changed).
    int32_t addFrameAnimation(const std::shared_ptr<ZanfoAction>& action);
    // 0 when the action was listed and is taken out, else -1.
    int32_t removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action);
    // The actions in the order they were added (a copy of the list).
    std::vector<std::shared_ptr<ZanfoAction>> getAllActionList() const { return actions_; }

    // The render model's values, then the other clip's stream, layer, scale, opacity, clip times
    // and flip as they are, a copy of its border, its colour and audio settings and a new list of
    // its action objects. The source is not taken. Another kind of model gives the render model's
    // values only.
    void cloneFrom(const ZanfoRenderModel& other) override;
    // A clip over the same source (its facts as held, the file is not read again) cloned from
    // this one.
    std::shared_ptr<ZanfoRenderModel> copy() const override;

    // The engine's record of the clip, the same object for the clip's life.
    const std::shared_ptr<zerivo::nerbo::Pip>& nativePip() const { return nativePip_; }
    // Copies the clip into nativePip (see the header comment); the record flags what changed.
    void syncToNativePip();

    // A change made in place to the clip's border, colour adjustments or audio settings (the
    // object and the property's name): reported with the object's bit; any other object is
    // ignored.
    void observeValueForKeyPath(const std::string& keyPath, const void* object);

    // With a source size, the scale that fits (w, h) keeping the aspect; else the plain size.
    void setSize(ZanfoSize size) override;
    // The border takes the display size first; one merged report for both.
    void setDisplaySize(ZanfoSize displaySize) override;
    double duration() const override { return clipDuration(); }
    void setDuration(double) override {}
    void setIsMirror(bool) override {}

  protected:
    void updateDisplaySize(ZanfoSize oldDisplaySize) override;
    // Copies the clip into its engine record first.
    void notifyChangeTypes(uint64_t changeTypes) override;

  private:
    void takeSource(uint64_t type, const ZanfoPipClipSource& source);
    // One change of the clip's own properties, as a group of its own.
    void reportChange(uint64_t changeType, const ZanfoRenderValue& from,
                      const ZanfoRenderValue& to);

    int32_t streamId_ = 0;
    int32_t zPosition_ = 0;
    uint64_t mediaType_ = kVideo;
    std::string clipPath_;
    bool clipPathSet_ = false;
    bool hasSource_ = false;
    ZanfoSize clipResolution_;
    double clipOriginDuration_ = 0.0;
    double clipStartTime_ = 0.0;
    double clipEndTime_ = 0.0;
    double scale_ = 1.0;
    double alpha_ = 1.0;
    bool horizontalFlip_ = false;
    std::shared_ptr<ZanfoPureColorBorderInfo> border_;
    std::shared_ptr<ZanfoClipAugmentationInfo> augmentation_;
    std::shared_ptr<ZanfoClipAudioInfo> audio_;
    std::vector<std::shared_ptr<ZanfoAction>> actions_;
    std::shared_ptr<zerivo::nerbo::Pip> nativePip_;
};

}  // namespace zanfo
