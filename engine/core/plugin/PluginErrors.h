#pragma once
// Result codes of the plugin framework (0 is success).

#include <cstdint>

namespace zerivo {

// An empty plugin, link end, message or data item, or message id 0 (micro core, links).
inline constexpr int32_t kErrInvalidArgument = static_cast<int32_t>(0x80000066u);
// The destination queue is stopped, a link end is gone, or the message centre is missing.
inline constexpr int32_t kErrNotReady = static_cast<int32_t>(0x800003E9u);
// No such link or plugin id.
inline constexpr int32_t kErrNoSuchItem = static_cast<int32_t>(0x800003EAu);
// The message centre's code for an empty plugin or message.
inline constexpr int32_t kErrNullObject = static_cast<int32_t>(0x80000102u);
// A duplicate link, or a refused task.
inline constexpr int32_t kErrDuplicateLink = -1;
// The plugin helper was given an empty plugin.
inline constexpr int32_t kErrHelperNoPlugin = -2;
// A media base plugin's output link without its own configuration.
inline constexpr int32_t kErrWrongOutputLink = -2;
// A media base plugin's send in which at least one link refused.
inline constexpr int32_t kErrSendToOutputsFailed = -10000002;

}  // namespace zerivo
