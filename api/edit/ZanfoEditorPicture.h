#pragma once
// Picture files the editor hands to the engine as pixels (watermarks, still pictures): a PNG or
// JPEG file decoded whole. Stateless; safe from any thread.

#include <string>

#include "platform/image/RgbaImage.h"

namespace zanfo::detail {

// The file's pixels (straight alpha, or opaque); none, with a log line, for a missing, empty,
// truncated or oversized file, or one that is neither PNG nor JPEG.
platform::RgbaImageRef LoadEditorPicture(const std::string& path);

}  // namespace zanfo::detail
