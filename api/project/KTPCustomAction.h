#pragma once
// The shader action ("custom"): "VertexShader" and "FragmentShader" texts and the "Uniforms"
// dictionary (the public customUniformsMapper), each left out when there is none. The uniforms
// are copied when set, taken or handed out. Not thread-safe.

#include <memory>
#include <optional>
#include <string>

#include "api/project/KTPAction.h"

namespace zanfo {

class KTPCustomAction : public KTPAction {
  public:
    static constexpr const char* kType = "custom";
    std::string type() const override { return kType; }

    const std::optional<std::string>& vertexShader() const { return vertexShader_; }
    void setVertexShader(std::optional<std::string> value) { vertexShader_ = std::move(value); }
    const std::optional<std::string>& fragmentShader() const { return fragmentShader_; }
    void setFragmentShader(std::optional<std::string> value) { fragmentShader_ = std::move(value); }
    const std::shared_ptr<KTPDictionary>& uniforms() const { return uniforms_; }
    // Keeps a copy.
    void setUniforms(const std::shared_ptr<KTPDictionary>& value);

    std::shared_ptr<KTPDictionary> saveToDictionary() const override;
    void loadFromDictionary(const KTPDictionary* dictionary) override;
    void updateWithNativeAction(const std::shared_ptr<ZanfoAction>& action) override;
    void fillNativeAction(ZanfoAction& action) const override;
    std::shared_ptr<ZanfoAction> toNativeAction() const override;

  private:
    std::optional<std::string> vertexShader_;
    std::optional<std::string> fragmentShader_;
    std::shared_ptr<KTPDictionary> uniforms_;
};

}  // namespace zanfo
