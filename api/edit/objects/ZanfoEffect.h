#pragma once
// The base of the public effect objects: an id, the id it was made with, and a resource path with
// its icon and display name. A reflective model (ZanfoJSONModel.h).
//
// A new effect draws one value of ZanfoStickerIDGenerator as both vid and originVid (the low 32
// bits). The editor replaces vid with the engine's id through setEffectVid; originVid changes only
// through refreshOriginVid. The plain form (ZanfoEffect::Plain) is what the generic restore makes:
// no id drawn and no class defaults. Neither id is written to a dictionary.
//
// Not thread-safe: one thread at a time per object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "api/edit/objects/ZanfoJSONModel.h"

namespace zanfo {

class ZanfoEffect : public ZanfoJSONModel {
  public:
    // Tag of the plain constructors: every member 0 or empty.
    struct Plain {};

    ZanfoEffect();
    explicit ZanfoEffect(Plain) {}

    // A new effect of the class for a resource folder or file: path is the argument, icon the
    // argument with the component "icon.png" appended, name its last component. Reads nothing.
    template <typename T = ZanfoEffect>
    static std::shared_ptr<T> initWithFile(const std::string& path) {
        static_assert(std::is_base_of_v<ZanfoEffect, T>);
        auto effect = std::make_shared<T>();
        effect->setFile(path);
        return effect;
    }

    int32_t vid() const { return vid_; }
    int32_t effectVid() const { return vid_; }
    void setEffectVid(int32_t vid) { vid_ = vid; }
    // Draws a new vid from the generator.
    void updateVid();
    int32_t originVid() const { return originVid_; }
    void refreshOriginVid(int32_t originVid) { originVid_ = originVid; }

    std::optional<std::string> path() const { return path_; }
    void setPath(std::optional<std::string> path) { path_ = std::move(path); }
    std::optional<std::string> icon() const { return icon_; }
    void setIcon(std::optional<std::string> icon) { icon_ = std::move(icon); }
    std::optional<std::string> name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }

    static const ZanfoJSONPropertyTable& PropertyTable();
    const ZanfoJSONPropertyTable& propertyTable() const override { return PropertyTable(); }

  private:
    void setFile(const std::string& path);

    int32_t vid_ = 0;
    int32_t originVid_ = 0;
    std::optional<std::string> path_;
    std::optional<std::string> icon_;
    std::optional<std::string> name_;
};

}  // namespace zanfo
