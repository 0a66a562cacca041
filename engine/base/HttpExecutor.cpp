#include "engine/base/HttpExecutor.h"

#include <chrono>

#include "engine/base/HttpTransport.h"

namespace avbase::network {

std::shared_ptr<HttpResponse> HttpExecutor::RunTask(HttpTask& task, HttpTransport& transport,
                                                    bool queue_metrics) {
    // A queued task's deadline runs from its submission, the caller's send.
    const int64_t submitted_ns = task.submitted_at_ns();
    const auto sent_at =
        submitted_ns > 0
            ? std::chrono::steady_clock::time_point(std::chrono::nanoseconds(submitted_ns))
            : std::chrono::steady_clock::now();
    std::shared_ptr<HttpResponse> response = transport.Send(task.GetRequest(), sent_at);
    if (queue_metrics) {
        response->metrics->queue_wait = (task.started_at_ns() - task.submitted_at_ns()) / 1000000;
        response->metrics->queued_ahead = task.queued_ahead();
    }
    if (response->status >= 200 && response->status <= 299) {
        task.OnSuccess(response);
    } else {
        task.OnFail(response->status, response);
    }
    task.OnComplete(response);
    return response;
}

}  // namespace avbase::network
