#pragma once
// What runs the requests of an HttpClient: makes the task, runs the request through a transport,
// settles the task from the response and reports the network event. Implementations:
// HttpAsyncExecutor (worker threads) and HttpDirectExecutor (on the calling thread).

#include <cstdint>
#include <memory>

#include "engine/base/HttpRequest.h"
#include "engine/base/HttpTask.h"

namespace avbase::network {

class HttpTransport;

class HttpExecutor {
  public:
    virtual ~HttpExecutor() = default;
    virtual void SetMaxThreads(uint64_t count) = 0;
    virtual uint64_t GetMaxThreads() = 0;
    // The task of the request; empty when the executor refuses it.
    virtual std::shared_ptr<HttpTask> Submit(std::shared_ptr<const HttpRequest> request) = 0;
    virtual void CancelTask(uint64_t task_id) = 0;

  protected:
    // Sends the task's request once through `transport`, its deadline counted from the task's
    // submission (from now when it has none), and settles the task: success for a status of 200
    // to 299, else failure with the status; then the complete callback. With
    // `queue_metrics` the task's queue wait and queued-ahead count go into the metrics.
    static std::shared_ptr<HttpResponse> RunTask(HttpTask& task, HttpTransport& transport,
                                                 bool queue_metrics);
};

}  // namespace avbase::network
