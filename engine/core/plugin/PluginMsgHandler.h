#pragma once
// The handler table of an engine plugin: typed handlers for message classes and data types.
//
// Each plugin class P builds its table once (the first constructor of P fills it) and installs a
// stateless dispatcher with SetHandler:
//
//   MyPlugin::MyPlugin(...) : TesqoPlugin(...) {
//       SetHandler(PluginMsgHandlerOf<MyPlugin>::Create([](auto& table) {
//           table.template AddMsg<SeekMsg>(&MyPlugin::OnSeek);
//           table.AddData(kVideoFrameType, &MyPlugin::OnVideoFrame);
//       }));
//   }
//
// A dispatch offers the item to the entries in registration order and stops at the first that
// takes it (same message type id, or same data type); the answer is that handler's code, 0 when
// none took it.
// Thread contract: tables are filled once under a once-flag and only read afterwards; dispatch
// runs on the plugin's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/plugin/PluginData.h"
#include "engine/core/plugin/PluginMsg.h"

namespace zerivo::nerbo {

class TesqoPlugin;

class PluginMsgHandler {
  public:
    virtual ~PluginMsgHandler() = default;
    virtual int32_t DispatchData(TesqoPlugin& plugin, const std::shared_ptr<PluginData>& data) = 0;
    virtual int32_t DispatchMsg(TesqoPlugin& plugin, const std::shared_ptr<PluginMsg>& msg) = 0;
};

template <typename P>
class PluginMsgHandlerOf final : public PluginMsgHandler {
  public:
    // One entry: answers whether it took the item, storing the handler's code in *result.
    template <typename Item>
    using Entry = std::function<bool(P&, const std::shared_ptr<Item>&, int32_t*)>;

    class Table {
      public:
        template <typename Msg>
        void AddMsg(int32_t (P::*handler)(const std::shared_ptr<Msg>&)) {
            msgs_.push_back(
                [handler](P& plugin, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
                    if (msg->type_id() != Msg::s_type_id) return false;
                    *result = (plugin.*handler)(std::static_pointer_cast<Msg>(msg));
                    return true;
                });
        }
        void AddData(uint32_t data_type,
                     int32_t (P::*handler)(const std::shared_ptr<PluginData>&)) {
            data_.push_back([data_type, handler](P& plugin, const std::shared_ptr<PluginData>& data,
                                                 int32_t* result) {
                if (data->data_type() != data_type) return false;
                *result = (plugin.*handler)(data);
                return true;
            });
        }

      private:
        friend class PluginMsgHandlerOf;
        std::vector<Entry<PluginMsg>> msgs_;
        std::vector<Entry<PluginData>> data_;
    };

    // The dispatcher of P; `fill` runs once per process, on the first call.
    template <typename Fill>
    static std::shared_ptr<PluginMsgHandler> Create(Fill&& fill) {
        State& state = GetState();
        std::call_once(state.once, [&] { fill(state.table); });
        return std::make_shared<PluginMsgHandlerOf>();
    }

    int32_t DispatchData(TesqoPlugin& plugin, const std::shared_ptr<PluginData>& data) override {
        return Dispatch(GetState().table.data_, static_cast<P&>(plugin), data);
    }
    int32_t DispatchMsg(TesqoPlugin& plugin, const std::shared_ptr<PluginMsg>& msg) override {
        return Dispatch(GetState().table.msgs_, static_cast<P&>(plugin), msg);
    }

  private:
    struct State {
        std::once_flag once;
        Table table;
    };
    static State& GetState() {
        static State state;
        return state;
    }
    template <typename Item>
    static int32_t Dispatch(const std::vector<Entry<Item>>& entries, P& plugin,
                            const std::shared_ptr<Item>& item) {
        if (!item) return 0;
        int32_t result = 0;
        for (const auto& entry : entries) {
            if (entry(plugin, item, &result)) return result;
        }
        return 0;
    }
};

}  // namespace zerivo::nerbo
