#pragma once
// The log tag shared by the sticker records, the sticker manager and the display coordinates.

namespace zerivo::nerbo {

inline constexpr const char* kStickerModelTag = "sticker_model";

}  // namespace zerivo::nerbo
