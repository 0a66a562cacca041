#pragma once
// Functions every service uses to describe plugins, links and data in log lines, and to drive a
// child plugin: hand it data or a message and move it through its life cycle with the plugin
// control messages, synchronously (waits until the plugin's own thread has handled the message)
// or not (returns once the message is posted).
// A synchronous control call answers the plugin's OnMsg code: 0 also when the state machine
// refused the transition (visible only in the plugin's error line); a prepare hook's failure is
// passed back. Every driving function answers -2 for an empty plugin.
// Thread contract: any thread; never from the plugin's own thread with sync = true on another
// plugin that may wait for this one.

#include <cstdint>
#include <memory>
#include <string>

namespace zerivo {
class PluginData;
class PluginInterface;
class PluginLinkConfig;
class PluginLinkInfo;
class PluginMsg;
}  // namespace zerivo

namespace zerivo::nerbo {

class TesqoPlugin;

class PluginHelper {
  public:
    // The plugin's Description, or "nullptr".
    static std::string Info(const PluginInterface* plugin);
    // "<source> -> <destination> : <configuration>", each "nullptr" when missing; at most 127
    // characters; "nullptr" for a null link.
    static std::string Info(const PluginLinkInfo* link);
    // The configuration's ToString, or "nullptr".
    static std::string Info(const PluginLinkConfig* config);
    // "data[<type>]", or "nullptr".
    static std::string Info(const PluginData* data);

    static int32_t SendData(const std::shared_ptr<TesqoPlugin>& plugin,
                            const std::shared_ptr<PluginData>& data);
    static int32_t SendMsg(const std::shared_ptr<TesqoPlugin>& plugin,
                           const std::shared_ptr<PluginMsg>& msg, bool sync);
    static int32_t Prepare(const std::shared_ptr<TesqoPlugin>& plugin, bool sync);
    static int32_t UnPrepare(const std::shared_ptr<TesqoPlugin>& plugin, bool sync);
    static int32_t Play(const std::shared_ptr<TesqoPlugin>& plugin, bool sync);
    static int32_t Stop(const std::shared_ptr<TesqoPlugin>& plugin, bool sync);
    static int32_t Pause(const std::shared_ptr<TesqoPlugin>& plugin, bool sync);
};

}  // namespace zerivo::nerbo
