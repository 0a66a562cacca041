/*
 * Posts string parameters as a JSON object and reports the outcome through one callback. Fetch
 * sends the request, files the task under a fresh id, and only then attaches the handlers that
 * remove the entry again. The mutex guards the id counter and the task table, and is not held
 * while the callback runs.
 */
#include "engine/base/RemoteConfigFetcher.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engine/base/HttpClient.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace avbase {

RemoteConfigFetcher& RemoteConfigFetcher::GetInstance() {
    static ::platform::NoDestructor<RemoteConfigFetcher> instance;  // never destroyed
    return *instance;
}

std::string RemoteConfigFetcher::ParamsToJson(const std::map<std::string, std::string>& params) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const auto& [key, value] : params) {
        // Lengths are passed explicitly, so a NUL inside a key or value does not end it early.
        writer.String(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

uint32_t RemoteConfigFetcher::Fetch(const std::shared_ptr<RemoteConfigRequest>& request,
                                    Callback callback) {
    // An id of 0 means that nothing was started, and the callback is not called in that case.
    if (!request || request->url().empty()) return 0;
    auto builder =
        network::HttpClient::GetInstance()->CreateRequest(network::kHttpPost, request->url());
    builder->AddHeader("Accept", "*/*")
        .SetConnectTimeout(kTimeoutSeconds)
        .SetReadTimeout(kTimeoutSeconds)
        .SetBody(ParamsToJson(request->params()));
    auto task = builder->Send();
    if (!task) return 0;

    uint32_t id = 0;
    {
        platform::MutexLock lock(mutex_);
        // Skips 0 when the 32-bit counter wraps, since 0 is the failure result.
        if (++counter_ == 0) ++counter_;
        id = counter_;
        tasks_[id] = task;
    }
    // Registered after the entry exists: a task that already ended runs its callback right here.
    auto finish = [this, id, callback](bool success, const std::string& body) {
        {
            // The lock ends with this inner block, before the callback, so the callback may itself
            // call Fetch or PendingCount; its own entry is already gone by then.
            platform::MutexLock lock(mutex_);
            tasks_.erase(id);
        }
        if (callback) callback(success, body);
    };
    // Both handlers hold their own copy of finish, and with it the id and callback, so they do not
    // depend on this stack frame.
    task->SetSuccessCallback(
        [finish](const network::HttpTask*, const std::shared_ptr<network::HttpResponse>& r) {
            finish(true, r->body);
        });
    task->SetFailCallback(
        [finish](const network::HttpTask*, int64_t, const std::shared_ptr<network::HttpResponse>&) {
            finish(false, std::string());
        });
    return id;
}

size_t RemoteConfigFetcher::PendingCount() const {
    platform::MutexLock lock(mutex_);
    return tasks_.size();
}

}  // namespace avbase
