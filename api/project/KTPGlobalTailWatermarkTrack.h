#pragma once
// The picture shown at the end of the video as a global track ("tail_watermark"): a watermark
// track (KTPGlobalWatermarkTrack.h) with the time it is shown, "Duration" (seconds, single
// precision), read before the watermark part so that the editorWatermark built at the end of a
// load already spans 0..duration. Never taken for the watermark track: the timeline finds global
// tracks by their exact class.
//
// Not thread-safe: one thread at a time. Held by std::shared_ptr.

#include <memory>
#include <string>
#include <string_view>

#include "api/project/KTPGlobalWatermarkTrack.h"

namespace zanfo {

class KTPGlobalTailWatermarkTrack final : public KTPGlobalWatermarkTrack {
  public:
    static constexpr std::string_view kType = "tail_watermark";

    KTPGlobalTailWatermarkTrack() = default;

    std::string type() const override { return std::string(kType); }

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }

    // The watermark steps, then duration = the image's endTime - startTime.
    void updateWithEditorWatermark(const std::shared_ptr<ZanfoEffectImage>& image) override;
    // The watermark steps, then startTime 0 and endTime duration.
    std::shared_ptr<ZanfoEffectImage> toEditorWartermark() override;

  protected:
    const char* descriptionName() const override { return "TailWatermark"; }

  private:
    double duration_ = 0.0;
};

}  // namespace zanfo
