#include "engine/base/HttpClient.h"

#include "engine/base/HttpAsyncExecutor.h"
#include "engine/base/HttpDirectExecutor.h"
#include "engine/base/PlatformUtils.h"
#include "platform/NoDestructor.h"

namespace avbase::network {
namespace {

std::shared_ptr<HttpExecutor> MakeExecutor(int32_t synchronous) {
    if (synchronous == 0) return std::make_shared<HttpAsyncExecutor>();
    return std::make_shared<HttpDirectExecutor>();
}

}  // namespace

std::shared_ptr<HttpClient> HttpClient::GetInstance() {
    static ::platform::NoDestructor<std::shared_ptr<HttpClient>> instance(
        Create("", 0));  // never destroyed
    return *instance;
}

std::shared_ptr<HttpClient> HttpClient::Create(std::string base_url, int32_t synchronous) {
    return std::make_shared<HttpClient>(std::move(base_url), synchronous);
}

std::shared_ptr<HttpClient> HttpClient::Create(std::string base_url,
                                               std::shared_ptr<HttpExecutor> executor) {
    return std::make_shared<HttpClient>(std::move(base_url), std::move(executor));
}

HttpClient::HttpClient(std::string base_url, int32_t synchronous)
    : base_url_(std::move(base_url)), executor_(MakeExecutor(synchronous)) {}

HttpClient::HttpClient(std::string base_url, std::shared_ptr<HttpExecutor> executor)
    : base_url_(std::move(base_url)), executor_(std::move(executor)) {}

std::shared_ptr<HttpRequestBuilder> HttpClient::CreateRequest(int32_t method, std::string url) {
    auto request = std::make_shared<HttpRequest>();
    request->method = method;
    if (!base_url_.empty() && !url.empty() && url[0] == '/') url = base_url_ + url;
    request->url = std::move(url);
    return std::make_shared<HttpRequestBuilder>(std::move(request), weak_from_this());
}

std::shared_ptr<HttpTask> HttpClient::Send(const HttpRequestBuilder& builder) {
    util::IncrementUsageCounter(util::kUsageHttpRequests);
    if (!executor_) return nullptr;
    auto task = executor_->Submit(std::make_shared<const HttpRequest>(builder.request()));
    if (task) task->SetOwner(weak_from_this());
    return task;
}

void HttpClient::CancelTask(uint64_t id) {
    if (executor_) executor_->CancelTask(id);
}

}  // namespace avbase::network
