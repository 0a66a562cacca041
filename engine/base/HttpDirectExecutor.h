#pragma once
// Runs each request at once on the calling thread and returns the finished task. Serves only the
// thread that created it: a request from any other thread is refused (an empty task) and logged.
// Owns its transport.

#include <atomic>
#include <memory>
#include <thread>

#include "engine/base/HttpExecutor.h"

namespace avbase::network {

class HttpDirectExecutor : public HttpExecutor {
  public:
    HttpDirectExecutor();
    ~HttpDirectExecutor() override;

    void SetMaxThreads(uint64_t) override {}
    uint64_t GetMaxThreads() override { return 0; }
    std::shared_ptr<HttpTask> Submit(std::shared_ptr<const HttpRequest> request) override;
    void CancelTask(uint64_t) override {}

  private:
    std::unique_ptr<HttpTransport> transport_;
    std::atomic<uint64_t> task_counter_{1};
    const std::thread::id owner_thread_;
};

}  // namespace avbase::network
