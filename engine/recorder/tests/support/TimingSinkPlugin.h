#pragma once
// The recorder timing tests' far end: a plugin on an inline queue that records every data item
// and message reaching it, in one arrival order, so that tests can check what came before what.
// Serves as the output link's destination and as the event address at once. Header-only; the
// reading methods are safe from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/media/UgcPluginData.h"
#include "engine/core/plugin/PluginData.h"
#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TesqoPlugin.h"

namespace recorder_timing_test {

class TimingSinkPlugin : public zerivo::nerbo::TesqoPlugin {
  public:
    struct Event {
        std::shared_ptr<zerivo::PluginData> data;  // one of the two is set
        std::shared_ptr<zerivo::PluginMsg> msg;
    };

    TimingSinkPlugin(zerivo::MicroCoreHandler* core, int32_t id)
        : TesqoPlugin(core, id, "timing_sink", "timing_sink", 2) {}

    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }
    template <typename D>
    std::vector<std::shared_ptr<D>> DataOf() const {
        std::vector<std::shared_ptr<D>> out;
        for (const auto& e : Events()) {
            if (auto typed = zerivo::nerbo::PluginDataCast<D>(e.data)) out.push_back(typed);
        }
        return out;
    }
    template <typename M>
    std::vector<std::shared_ptr<M>> MsgsOf() const {
        std::vector<std::shared_ptr<M>> out;
        for (const auto& e : Events()) {
            if (e.msg && e.msg->type_id() == M::s_type_id) {
                out.push_back(std::static_pointer_cast<M>(e.msg));
            }
        }
        return out;
    }

    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({data, nullptr});
        return 0;
    }

  protected:
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({nullptr, msg});
        return 0;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace recorder_timing_test
