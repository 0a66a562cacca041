#pragma once
// One directed link from a source plugin to a destination plugin, with an optional configuration
// saying what the link is for. The micro core creates links and hands them to both ends; a plugin
// that sends media keeps its output links and sends along them with SendData.
//
// Delivery: SendData calls the destination's OnData directly, on the caller's thread, when the
// destination's queue runs on the thread that runs the source's queue or runs inline (mode 2);
// otherwise it posts a data task to the destination's queue. Items sent along one link from one
// thread therefore arrive in the order sent.
// Ownership: held by std::shared_ptr; the ends are held weakly (a link never keeps a plugin
// alive); a data task in flight holds its destination, the data and the link until it has run.
// Thread contract: immutable after construction; any thread may call any operation.

#include <cstdint>
#include <memory>

namespace zerivo {

class PluginData;
class PluginInterface;
class PluginLinkConfig;

class PluginLinkInfo : public std::enable_shared_from_this<PluginLinkInfo> {
  public:
    PluginLinkInfo(const std::shared_ptr<PluginInterface>& source,
                   const std::shared_ptr<PluginInterface>& destination,
                   std::shared_ptr<PluginLinkConfig> config);
    virtual ~PluginLinkInfo() = default;
    PluginLinkInfo(const PluginLinkInfo&) = delete;
    PluginLinkInfo& operator=(const PluginLinkInfo&) = delete;

    // Whether this link joins plugins with the same ids as `source` and `destination` (both
    // alive) with the same or an equal configuration (two empty configurations match).
    bool Matches(const std::shared_ptr<PluginInterface>& source,
                 const std::shared_ptr<PluginInterface>& destination,
                 const std::shared_ptr<PluginLinkConfig>& config) const;

    // 0 when delivered directly (whatever OnData answered) or queued; 0x80000066 for empty data;
    // 0x800003E9 when an end is gone or the destination queue is stopped; -1 when the destination's
    // data queue is full.
    int32_t SendData(const std::shared_ptr<PluginData>& data);

    std::shared_ptr<PluginInterface> source() const { return source_.lock(); }
    std::shared_ptr<PluginInterface> destination() const { return destination_.lock(); }
    const std::shared_ptr<PluginLinkConfig>& config() const { return config_; }

  private:
    const std::weak_ptr<PluginInterface> destination_;
    const std::weak_ptr<PluginInterface> source_;
    const std::shared_ptr<PluginLinkConfig> config_;
};

}  // namespace zerivo
