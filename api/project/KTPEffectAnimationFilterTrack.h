#pragma once
// The effect track "animation_filter": a filter track whose public ZanfoEffectFilter carries its
// parameter values as text (paramString). Saved as the filter track plus "ParamString", left out
// when there is none; a "ParamString" that is not a string loads as none. The parameter string is
// read before the filter track's keys, so the public object built at the end of a load carries it.
// updateWithEffectFilter takes the filter's paramString as held.
//
// Not thread-safe: one thread at a time.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/project/KTPEffectFilterTrack.h"

namespace zanfo {

class KTPEffectAnimationFilterTrack final : public KTPEffectFilterTrack {
  public:
    static constexpr std::string_view kType = "animation_filter";

    std::string type() const override { return std::string(kType); }
    std::string description() const override { return describe("EffectAnimationFilterTrack"); }

    const std::optional<std::string>& paramString() const { return paramString_; }
    void setParamString(std::optional<std::string> value) { paramString_ = std::move(value); }

    void updateWithEffectFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) override;
    std::shared_ptr<ZanfoEffectFilter> toNativeEffectFilter() const override;

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;

  private:
    std::optional<std::string> paramString_;
};

}  // namespace zanfo
