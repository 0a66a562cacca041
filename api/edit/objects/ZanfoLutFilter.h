#pragma once
// A whole-timeline look-up-table filter: the table image's path and the strength it is mixed in
// with, kept within [0, 1] (1 when made). setIntensity clamps; a value that clamps to the stored
// one changes nothing, any other is stored and told to the update delegate (type
// kUpdateTypeIntensity); a NaN is refused with a log line and changes nothing. Not thread-safe.
// Held by std::shared_ptr.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/edit/objects/ZanfoBaseFilter.h"

namespace zanfo {

class ZanfoLutFilter : public ZanfoBaseFilter {
  public:
    static constexpr int32_t kUpdateTypeIntensity = 0;

    ZanfoLutFilter() = default;
    explicit ZanfoLutFilter(std::optional<std::string> path) : path_(std::move(path)) {}

    static std::shared_ptr<ZanfoLutFilter> initWithPath(std::optional<std::string> path) {
        return std::make_shared<ZanfoLutFilter>(std::move(path));
    }

    const std::optional<std::string>& path() const { return path_; }
    float intensity() const { return intensity_; }
    void setIntensity(float intensity);

    // Takes the path and intensity of another look-up-table filter, telling nobody.
    void cloneFrom(const ZanfoBaseFilter* other) override;

  protected:
    std::shared_ptr<ZanfoBaseFilter> makeEmpty() const override;

  private:
    std::optional<std::string> path_;
    float intensity_ = 1.0f;
};

}  // namespace zanfo
