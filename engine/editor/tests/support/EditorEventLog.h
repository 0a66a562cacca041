#pragma once
// EditorEventLog: the editor notify events a core hands to its external message handler, kept in
// arrival order for the editor's tests to count and read.
// Thread contract: Attach once before the service starts; the core's threads append while test
// code reads; every access holds one mutex. The log must outlive the core's handler calls (keep it
// next to the core and uninit the core first).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "testing/TestKit.h"

namespace editor_test {

struct EditorEventRecord {
    int64_t event;
    int64_t param1;
    int64_t param2;
};

class EditorEventLog {
  public:
    // Registers this log as `core`'s external message handler.
    void Attach(zerivo::MicroCoreHandler& core) {
        core.RegisterExternMsgHandler([this](const std::shared_ptr<zerivo::PluginMsg>& msg) {
            if (msg && msg->type_id() == zerivo::nerbo::EditorNotifyMsg::s_type_id) {
                const auto& e = static_cast<const zerivo::nerbo::EditorNotifyMsg&>(*msg);
                std::lock_guard<std::mutex> lock(mutex_);
                events_.push_back({e.event, e.param1, e.param2});
            }
            return 0;
        });
    }

    // How many events of kind `event` arrived.
    size_t Count(int64_t event) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& e : events_) n += e.event == event;
        return n;
    }

    // Whether an end or an error event arrived within `timeout`.
    bool WaitForEndOrError(std::chrono::milliseconds timeout) const {
        return testkit::WaitUntil(
            [&] {
                return Count(zerivo::nerbo::kEditorEventEnd) +
                           Count(zerivo::nerbo::kEditorEventError) >
                       0;
            },
            timeout);
    }

    // A copy of every event so far.
    std::vector<EditorEventRecord> Events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<EditorEventRecord> events_;
};

}  // namespace editor_test
