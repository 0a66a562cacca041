#pragma once
// A whole-timeline shader filter: the folder of its effect package. It has no setting that
// changes, so it never tells its update delegate. Not thread-safe. Held by std::shared_ptr.

#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/ZanfoBaseFilter.h"

namespace zanfo {

class ZanfoShaderFilter : public ZanfoBaseFilter {
  public:
    ZanfoShaderFilter() = default;
    explicit ZanfoShaderFilter(std::optional<std::string> path) : path_(std::move(path)) {}

    static std::shared_ptr<ZanfoShaderFilter> initWithPath(std::optional<std::string> path) {
        return std::make_shared<ZanfoShaderFilter>(std::move(path));
    }

    const std::optional<std::string>& path() const { return path_; }

    // Takes the path of another shader filter.
    void cloneFrom(const ZanfoBaseFilter* other) override;

  protected:
    std::shared_ptr<ZanfoBaseFilter> makeEmpty() const override;

  private:
    std::optional<std::string> path_;
};

}  // namespace zanfo
