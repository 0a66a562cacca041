#pragma once
// EditorNotifyMsg: an event the editor service hands to the external handler of its creator's
// micro core: 20011001 end, 20011003 progress (played, stream played), 20011004 error (code).
// Immutable once sent; safe to read from any thread.

#include <cstdint>

#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo::nerbo {

inline constexpr int64_t kEditorEventEnd = 20011001;
inline constexpr int64_t kEditorEventProgress = 20011003;
inline constexpr int64_t kEditorEventError = 20011004;

class EditorNotifyMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(EditorNotifyMsg)
    EditorNotifyMsg(int64_t e, int64_t p1, int64_t p2)
        : PluginMsg(s_type_id), event(e), param1(p1), param2(p2) {}
    const int64_t event;
    const int64_t param1;
    const int64_t param2;
};
ZERIVO_TYPE_ID_INITIALIZER(EditorNotifyMsg, ::zerivo::type_id::kEditorEventMsgs)

}  // namespace zerivo::nerbo
