#pragma once
// The plugin control messages that drive a plugin's state machine (TesqoPlugin.h), and the
// reference-time message through which a clock hands a time to a plugin's own thread.
// Immutable; held by shared pointer.

#include <cstdint>

#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TypeIdFamily.h"

namespace zerivo {

#define ZERIVO_DECLARE_CONTROL_MSG(Name) \
    class Name : public PluginMsg {      \
      public:                            \
        ZERIVO_TYPE_ID_MEMBERS(Name)     \
        Name() : PluginMsg(s_type_id) {} \
    };                                   \
    ZERIVO_TYPE_ID_INITIALIZER(Name, type_id::kControlMsgs)

ZERIVO_DECLARE_CONTROL_MSG(PluginPrepareMsg)
ZERIVO_DECLARE_CONTROL_MSG(PluginPlayMsg)
ZERIVO_DECLARE_CONTROL_MSG(PluginPauseMsg)
ZERIVO_DECLARE_CONTROL_MSG(PluginStopMsg)
ZERIVO_DECLARE_CONTROL_MSG(PluginUnPrepareMsg)

#undef ZERIVO_DECLARE_CONTROL_MSG

class PluginReferenceTimeMsg : public PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(PluginReferenceTimeMsg)
    explicit PluginReferenceTimeMsg(int64_t time_us)
        : PluginMsg(s_type_id), reference_time_us_(time_us) {}

    int64_t reference_time_us() const { return reference_time_us_; }

  private:
    const int64_t reference_time_us_;
};
ZERIVO_TYPE_ID_INITIALIZER(PluginReferenceTimeMsg, type_id::kControlMsgs)

}  // namespace zerivo
