#pragma once
// PureColorBorderInfo: a solid border around a source's layout box. Line width and corner radius
// are fractions of the layout width; layoutWidth/layoutHeight follow the owning controller's
// layout size. updateOption scales them by output width / layout width (a float ratio).
// A value: copies carry the action id. operator== compares all fields but the action id
// (line width and radius within 0.0001).
// Thread contract: not locked; copied into and out of its controller.

#include <cstdint>
#include <memory>

#include "engine/model/ActionSource.h"
#include "renderer/options/PureColorBorderOption.h"

namespace zerivo::nerbo::media_source {

class PureColorBorderInfo : public ActionSource {
  public:
    AVBASE_RTTI_CLASS_ID(PureColorBorderInfo)

    PureColorBorderInfo() = default;
    PureColorBorderInfo(const PureColorBorderInfo& other);
    PureColorBorderInfo& operator=(const PureColorBorderInfo& other);
    bool operator==(const PureColorBorderInfo& other) const;

    void* RTTI_CastTo(uint64_t clsId) override;
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;

    float lineWidth = 0.0f;
    uint32_t color = 0;  // ARGB
    float cornerRadius = 0.0f;
    uint32_t layoutWidth = 0;
    uint32_t layoutHeight = 0;
};

// True when the option is present and a border option (tag 60).
bool IsPureColorBorderOption(const std::shared_ptr<Option>& option);

}  // namespace zerivo::nerbo::media_source
