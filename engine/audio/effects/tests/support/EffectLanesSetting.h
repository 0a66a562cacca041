#pragma once
// A scope with the effect stages' vector paths on or off (the ZANFO_EFFECT_LANES variable that
// EffectLanes reads), the variable put back as it was when the scope ends. Tests run a stage both
// ways and compare the results bit for bit. Not thread-safe (it changes the environment).

#include <cstdlib>
#include <optional>
#include <string>

namespace zanfo_aem::effects_testsupport {

class EffectLanesSetting {
  public:
    explicit EffectLanesSetting(bool on) {
        if (const char* value = std::getenv(kName)) saved_ = value;
        if (on) {
            unsetenv(kName);
        } else {
            setenv(kName, "0", 1);
        }
    }
    ~EffectLanesSetting() {
        if (saved_) {
            setenv(kName, saved_->c_str(), 1);
        } else {
            unsetenv(kName);
        }
    }
    EffectLanesSetting(const EffectLanesSetting&) = delete;
    EffectLanesSetting& operator=(const EffectLanesSetting&) = delete;

  private:
    static constexpr const char* kName = "ZANFO_EFFECT_LANES";
    std::optional<std::string> saved_;
};

}  // namespace zanfo_aem::effects_testsupport
