/*
 * Holds one background action in the layout's slot and writes colour, pixels and display mode into
 * its option. The setters make the action on demand and edit the option in place, so setting a
 * colour keeps an image set earlier. BaseLayout::Request reads the slot and attaches the action
 * only while the option is visible.
 */
#include "engine/layout/Background.h"

#include <cstring>
#include <memory>
#include <vector>

#include "engine/layout/OptionCast.h"
#include "renderer/options/BackgroundOption.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {
namespace {

// 16384x16384 pixels at 4 bytes each are exactly this size and still pass, since only a larger
// copy is refused.
constexpr uint64_t kMaxCopyBytes = 1ull << 30;

BackgroundOption* EnsureBackground(BaseLayout& layout) {
    Action*& action = layout.slots().background;
    if (!action) {
        action = layout.createAction();
        auto option = std::make_shared<BackgroundOption>();
        // A display mode set on its own must not show anything; a colour or a buffer turns this
        // on.
        option->visible = 0;
        action->setOption(std::move(option));
    }
    return OptionAs<BackgroundOption>(action->getOption());
}

}  // namespace

int32_t Background::setColor(BaseLayout& layout, uint32_t rgb, int32_t displayId) {
    // 0x336699 gives 51, 102 and 153; the casts keep the low 8 bits, so a top byte in the value is
    // ignored.
    const auto red = static_cast<uint8_t>(rgb >> 16);
    const auto green = static_cast<uint8_t>(rgb >> 8);
    const auto blue = static_cast<uint8_t>(rgb);
    if (displayId != -1) {
        if (!layout.getStreamLayer(displayId)) return -1;
        TOLM_LOG(tolm::kLogInfo)("set background color %d-%d-%d-%d", red, green, blue, 255);
        return -1;
    }
    BackgroundOption* option = EnsureBackground(layout);
    option->visible = 1;
    option->color = tolm::Color4B{red, green, blue, 255};
    return 0;
}

int32_t Background::setDisplayMode(BaseLayout& layout, uint32_t mode, int32_t displayId) {
    if (displayId != -1) return -1;
    EnsureBackground(layout)->displayMode = mode <= 1 ? mode : 2;
    return 0;
}

int32_t Background::setBuffer(BaseLayout& layout, const uint8_t* pixels, int32_t width,
                              int32_t height, int32_t bytesPerRow, int32_t displayId) {
    if (displayId != -1) return -1;
    const uint64_t rowBytes = static_cast<uint64_t>(width > 0 ? width : 0) * 4;
    // A negative bytesPerRow becomes a huge unsigned value and passes the row length test, so it
    // needs its own check. The product cannot overflow 64 bits for int32 sizes.
    if (!pixels || width < 1 || height < 1 || static_cast<uint64_t>(bytesPerRow) < rowBytes ||
        bytesPerRow < 1 || rowBytes * static_cast<uint64_t>(height) > kMaxCopyBytes) {
        TOLM_LOG(tolm::kLogError)
        ("background buffer refused: %p %dx%d, %d bytes per row", static_cast<const void*>(pixels),
         width, height, bytesPerRow);
        return -1;
    }
    auto copy = std::make_shared<std::vector<uint8_t>>(rowBytes * static_cast<uint64_t>(height));
    for (int32_t row = 0; row < height; ++row) {
        // With width 100 and 512 bytes per row, row 2 is read at byte 1024 and written at byte
        // 800, which drops the padding.
        std::memcpy(copy->data() + row * rowBytes,
                    pixels + static_cast<uint64_t>(row) * static_cast<uint64_t>(bytesPerRow),
                    rowBytes);
    }
    BackgroundOption* option = EnsureBackground(layout);
    option->visible = 1;
    option->pixels = std::move(copy);
    option->imageWidth = static_cast<uint32_t>(width);
    option->imageHeight = static_cast<uint32_t>(height);
    return 0;
}

int32_t Background::clear(BaseLayout& layout, int32_t displayId) {
    if (displayId != -1) return -1;
    if (Action*& action = layout.slots().background) {
        layout.removeAction(action);
        action = nullptr;
    }
    return 0;
}

}  // namespace zerivo::nerbo
