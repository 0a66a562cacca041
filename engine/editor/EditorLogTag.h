#pragma once
// Log tag shared by the editor service's sources.

namespace zerivo::nerbo {

inline constexpr const char* kEditorServiceTag = "EditorService";

}  // namespace zerivo::nerbo
