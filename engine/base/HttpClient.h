#pragma once
// The engine's HTTP client. A caller takes the process-wide client, asks it for a request
// builder (method and URL), chains setters and sends; sending never blocks and returns the task
// (HttpTask) that later ends once and hands its response to callbacks.
//
// A client must be owned by a shared pointer (use Create or GetInstance): builders and tasks keep
// weak references to it. Any thread may create, configure and send requests.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/HttpExecutor.h"
#include "engine/base/HttpRequestBuilder.h"
#include "engine/base/HttpTask.h"

namespace avbase::network {

class HttpClient : public std::enable_shared_from_this<HttpClient> {
  public:
    // The process-wide client: empty base URL, asynchronous executor; never destroyed.
    static std::shared_ptr<HttpClient> GetInstance();
    // synchronous 0 selects the asynchronous executor, any other value the direct one (which
    // serves only the thread that creates the client).
    static std::shared_ptr<HttpClient> Create(std::string base_url, int32_t synchronous);
    static std::shared_ptr<HttpClient> Create(std::string base_url,
                                              std::shared_ptr<HttpExecutor> executor);

    HttpClient(std::string base_url, int32_t synchronous);
    HttpClient(std::string base_url, std::shared_ptr<HttpExecutor> executor);
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // A builder for a request with the defaults, this method and URL; a URL starting with "/" is
    // prefixed with a non-empty base URL. On a client that no shared pointer owns, the builder
    // sends nothing.
    std::shared_ptr<HttpRequestBuilder> CreateRequest(int32_t method, std::string url);
    // Called by the builder: hands a copy of the request to the executor.
    std::shared_ptr<HttpTask> Send(const HttpRequestBuilder& builder);
    void CancelTask(uint64_t id);

    const std::shared_ptr<HttpExecutor>& executor() const { return executor_; }

  private:
    const std::string base_url_;
    const std::shared_ptr<HttpExecutor> executor_;
};

}  // namespace avbase::network
