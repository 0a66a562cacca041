#pragma once
// The decode tests' plugin at the other end of a link or at an event address: keeps every data
// item and message that reaches it, from any thread, and hands them out by type. Header-only;
// every method is safe from any thread.

#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/media/UgcPluginData.h"
#include "engine/core/plugin/PluginData.h"
#include "engine/core/plugin/PluginMsg.h"
#include "engine/core/plugin/TesqoPlugin.h"

namespace decode_test {

using zerivo::MicroCoreHandler;

class SinkPlugin : public zerivo::nerbo::TesqoPlugin {
  public:
    SinkPlugin(MicroCoreHandler* core, int32_t id, uint32_t queue_mode = 2)
        : TesqoPlugin(core, id, "test_sink", "test_sink", queue_mode) {}

    std::vector<std::shared_ptr<zerivo::PluginData>> data() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    std::vector<std::shared_ptr<zerivo::PluginMsg>> msgs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return msgs_;
    }
    size_t data_count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_.size();
    }
    // The data items that are a D, in arrival order.
    template <typename D>
    std::vector<std::shared_ptr<D>> DataOf() const {
        std::vector<std::shared_ptr<D>> out;
        for (const auto& d : data()) {
            if (auto typed = zerivo::nerbo::PluginDataCast<D>(d)) out.push_back(std::move(typed));
        }
        return out;
    }
    // The messages of class M, in arrival order.
    template <typename M>
    std::vector<std::shared_ptr<M>> MsgsOf() const {
        std::vector<std::shared_ptr<M>> out;
        for (const auto& m : msgs()) {
            if (m->type_id() == M::s_type_id) out.push_back(std::static_pointer_cast<M>(m));
        }
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.clear();
        msgs_.clear();
    }

    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.push_back(data);
        return 0;
    }

  protected:
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override {
        std::lock_guard<std::mutex> lock(mutex_);
        msgs_.push_back(msg);
        return 0;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<zerivo::PluginData>> data_;
    std::vector<std::shared_ptr<zerivo::PluginMsg>> msgs_;
};

}  // namespace decode_test
