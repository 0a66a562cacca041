#pragma once
// The effect track "filter", common base of the filter kinds: a resource folder (source, kind 6,
// made on first read) filtering timelineIn..timelineOut (seconds), mirroring a ZanfoEffectFilter.
// A stored "filter" loads as its kind KTPEffectShaderFilterTrack.
//
// Saved as "Type", "Source" (the source's dictionary), "TimelineIn", "TimelineOut" (single
// precision). updateWithEffectFilter keeps the caller's object itself, takes its effectVid as
// trackId, its path and its stream span; toNativeEffectFilter builds a new object (effectVid the
// trackId, both spans the stored one); loading builds one at its end. editorEffect answers the held
// object, building it on first read.
//
// Not thread-safe: one thread at a time.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/project/KTPEffectTrack.h"
#include "api/project/KTPSource.h"

namespace zanfo {

class KTPEffectFilterTrack : public KTPEffectTrack {
  public:
    static constexpr std::string_view kType = "filter";

    // The track of the public object; nothing (logged) for no object.
    template <typename T = KTPEffectFilterTrack>
    static std::shared_ptr<T> initWithEffectFilter(
        const std::shared_ptr<ZanfoEffectFilter>& filter) {
        static_assert(std::is_base_of_v<KTPEffectFilterTrack, T>);
        if (!filter) {
            LogNoFilter();
            return nullptr;
        }
        auto track = std::make_shared<T>();
        track->updateWithEffectFilter(filter);
        return track;
    }

    std::string type() const override { return std::string(kType); }
    std::string description() const override;

    // Made on first read with kind KTPSource::kTypeResource.
    const std::shared_ptr<KTPSource>& source() const;
    void setSource(std::shared_ptr<KTPSource> source) { source_ = std::move(source); }
    double timelineIn() const { return timelineIn_; }
    void setTimelineIn(double value) { timelineIn_ = value; }
    double timelineOut() const { return timelineOut_; }
    void setTimelineOut(double value) { timelineOut_ = value; }
    virtual std::shared_ptr<ZanfoEffectFilter> nativeEffectFilter() const {
        return nativeEffectFilter_;
    }
    void setNativeEffectFilter(std::shared_ptr<ZanfoEffectFilter> filter) {
        nativeEffectFilter_ = std::move(filter);
    }

    // Keeps the object and copies its fields; no object is refused with a warning.
    virtual void updateWithEffectFilter(const std::shared_ptr<ZanfoEffectFilter>& filter);
    virtual std::shared_ptr<ZanfoEffectFilter> toNativeEffectFilter() const;
    virtual std::shared_ptr<ZanfoEffectFilter> editorEffect();

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

  protected:
    // "Name{S=last path component}".
    std::string describe(std::string_view name) const;

  private:
    static void LogNoFilter();

    mutable std::shared_ptr<KTPSource> source_;
    double timelineIn_ = 0.0;
    double timelineOut_ = 0.0;
    std::shared_ptr<ZanfoEffectFilter> nativeEffectFilter_;
};

}  // namespace zanfo
