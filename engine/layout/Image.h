#pragma once
// Image: the views of BaseLayout displays (GIF 14, image data or text 16, image file 17), drawn
// over the end of the display's chain in adding order; display -1 holds views over the whole
// picture. Thread contract: as BaseLayout (the owner's task thread).

#include <cstdint>
#include <memory>

#include "engine/layout/BaseLayout.h"

namespace zerivo::nerbo {

class Image {
  public:
    // Each takes only its own tag (else "option is invalid", nothing added, `outId` untouched).
    static void addGif(BaseLayout& layout, uint32_t* outId, std::shared_ptr<Option> option,
                       int32_t displayId);
    static void addText(BaseLayout& layout, uint32_t* outId, std::shared_ptr<Option> option,
                        int32_t displayId);
    static bool addImage(BaseLayout& layout, uint32_t* outId, std::shared_ptr<Option> option,
                         int32_t displayId);
    // Deletes the view when the display holds it; another display's view stays.
    static void removeView(BaseLayout& layout, uint32_t viewId, int32_t displayId);
    static void removeAllViews(BaseLayout& layout, int32_t displayId);
    // Rotates the view (of any display) when it is a GIF (14) or image-file (17) view; another
    // kind changes nothing and answers null, as does an unknown id.
    static std::shared_ptr<Option> setViewRotation(BaseLayout& layout, uint32_t viewId,
                                                   float degrees);
    // Render size of tags 13 and 14 (true); other tags are left alone (false).
    static bool setViewRenderSize(const std::shared_ptr<Option>& option, float width, float height);
};

}  // namespace zerivo::nerbo
