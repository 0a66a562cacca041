#pragma once
// An animation by the engine's shader action (animationType 7): vertex and fragment shader sources
// and customUniformsMapper, uniform name to an array of numbers whose first is the value. The
// dictionary form is tagged "custom" and holds the fragment shader and the uniforms (each left out
// when there is none), not the vertex shader. A copy gets its own copy of the uniforms
// dictionary. Not thread-safe.

#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/ZanfoAction.h"

namespace zanfo {

class ZanfoCustomAction : public ZanfoAction {
  public:
    static constexpr int64_t kAnimationType = 7;
    int64_t animationType() const override { return kAnimationType; }

    // From "targetID", "isStream", "startTime", "duration", "fragmentShader" and
    // "customUniformsMapper" (the stored dictionary itself).
    static std::shared_ptr<ZanfoCustomAction> initWithRestore(const KTPDictionary* dictionary);

    std::optional<std::string> vertexShader() const { return vertexShader_; }
    void setVertexShader(std::optional<std::string> value) { vertexShader_ = std::move(value); }
    std::optional<std::string> fragmentShader() const { return fragmentShader_; }
    void setFragmentShader(std::optional<std::string> value) { fragmentShader_ = std::move(value); }
    const std::shared_ptr<KTPDictionary>& customUniformsMapper() const {
        return customUniformsMapper_;
    }
    void setCustomUniformsMapper(std::shared_ptr<KTPDictionary> value) {
        customUniformsMapper_ = std::move(value);
    }

    void cloneFrom(const ZanfoJSONModel* source) override;
    std::shared_ptr<ZanfoAction> mutableCopy() const override;

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  protected:
    std::shared_ptr<KTPDictionary> actionDictionary() const override;

  private:
    std::optional<std::string> vertexShader_;
    std::optional<std::string> fragmentShader_;
    std::shared_ptr<KTPDictionary> customUniformsMapper_;
};

}  // namespace zanfo
