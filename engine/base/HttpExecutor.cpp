#include "engine/base/HttpExecutor.h"

#include "engine/base/HttpTransport.h"

namespace avbase::network {

std::shared_ptr<HttpResponse> HttpExecutor::RunTask(HttpTask& task, HttpTransport& transport,
                                                    bool queue_metrics) {
    std::shared_ptr<HttpResponse> response = transport.Send(task.GetRequest());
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
