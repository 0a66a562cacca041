#pragma once
// The export children of the editor benches: one editor service in a micro core of its own,
// initialised at a size, that exports its edit to an MP4 and is torn down when it goes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"

namespace benchsupport {

class BenchEditor {
  public:
    // Creates and initialises the service; status() holds the first failing code (0 when ready).
    BenchEditor(uint32_t width, uint32_t height)
        : core_(std::make_shared<zerivo::MicroCoreHandler>()) {
        core_->RegisterExternMsgHandler([this](const std::shared_ptr<zerivo::PluginMsg>& msg) {
            if (msg && msg->type_id() == zerivo::nerbo::EditorNotifyMsg::s_type_id) {
                const int64_t event =
                    static_cast<const zerivo::nerbo::EditorNotifyMsg&>(*msg).event;
                if (event == zerivo::nerbo::kEditorEventEnd ||
                    event == zerivo::nerbo::kEditorEventError) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    last_ = event;
                    changed_.notify_all();
                }
            }
            return 0;
        });
        service_ = std::make_shared<zerivo::nerbo::EditorService>(core_.get(), 13);
        status_ = service_->CommonInit();
        zerivo::nerbo::EditorInitParams params;
        params.width = width;
        params.height = height;
        if (status_ == 0) status_ = service_->RunTask("Init", params);
    }

    ~BenchEditor() {
        service_->RunTask("Stop");
        service_->RunTask("Release");
        service_->CommonUninit();
        core_->UnInit();
    }

    BenchEditor(const BenchEditor&) = delete;
    BenchEditor& operator=(const BenchEditor&) = delete;

    int32_t status() const { return status_; }
    zerivo::nerbo::EditorService& service() { return *service_; }

    // Exports the edit into `out` with `encode` and waits up to 10 minutes for its end: 0 when
    // it ended, a task's code or -1 otherwise.
    int32_t ExportTo(const zerivo::nerbo::EncodeParams& encode, const std::string& out) {
        int32_t rc = service_->RunTask("SetVideoEncodeParam", encode);
        if (rc == 0) rc = service_->RunTask("SetOutputPath", out);
        if (rc == 0) rc = service_->RunTask("SetMode", int32_t(2));
        if (rc == 0) rc = service_->RunTask("Prepare");
        if (rc == 0) rc = service_->RunTask("Play");
        if (rc != 0) return rc;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::minutes(10), [this] { return last_ != 0; });
        return last_ == zerivo::nerbo::kEditorEventEnd ? 0 : -1;
    }

  private:
    // The event state outlives the core whose handler writes it.
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t last_ = 0;
    std::shared_ptr<zerivo::MicroCoreHandler> core_;
    std::shared_ptr<zerivo::nerbo::EditorService> service_;
    int32_t status_ = 0;
};

}  // namespace benchsupport
