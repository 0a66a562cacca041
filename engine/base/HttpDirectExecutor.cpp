#include "engine/base/HttpDirectExecutor.h"

#include "engine/base/CurlHttpTransport.h"
#include "engine/base/HttpNetworkEvent.h"
#include "engine/base/SystemLog.h"

namespace avbase::network {

HttpDirectExecutor::HttpDirectExecutor()
    : transport_(std::make_unique<CurlHttpTransport>()),
      owner_thread_(std::this_thread::get_id()) {}

HttpDirectExecutor::~HttpDirectExecutor() = default;

std::shared_ptr<HttpTask> HttpDirectExecutor::Submit(std::shared_ptr<const HttpRequest> request) {
    if (!request) return nullptr;
    if (std::this_thread::get_id() != owner_thread_) {
        AVBASE_SYSLOG(
            "refused a request from a thread other than the one that created the "
            "direct executor");
        return nullptr;
    }
    auto task = std::make_shared<HttpTask>(++task_counter_, std::move(request));
    auto response = RunTask(*task, *transport_, false);
    ReportNetworkEvent(*task->GetRequest(), *response);
    return task;
}

}  // namespace avbase::network
