/*
 * Collects the settings of one HTTP request in a shared HttpRequest and hands itself to the client
 * to be sent. The setters write straight into that request, so a later call for the same field
 * replaces the earlier value. The client is held only weakly: a builder does not keep it alive,
 * and Send takes a strong reference just for the length of the call.
 */
#include "engine/base/HttpRequestBuilder.h"

#include "engine/base/HttpClient.h"
#include "engine/base/PlatformUtils.h"

namespace avbase::network {

HttpRequestBuilder::HttpRequestBuilder(std::shared_ptr<HttpRequest> request,
                                       std::weak_ptr<HttpClient> client)
    : request_(std::move(request)), client_(std::move(client)) {}

HttpRequestBuilder& HttpRequestBuilder::AddHeader(const std::string& key,
                                                  const std::string& value) {
    // Assigning through the key replaces an earlier value of the same key instead of adding a
    // second header.
    request_->headers[key] = value;
    return *this;
}

HttpRequestBuilder& HttpRequestBuilder::SetUserAgent(std::string user_agent) {
    request_->user_agent = std::move(user_agent);
    return *this;
}

HttpRequestBuilder& HttpRequestBuilder::SetBusinessId(std::string business_id) {
    request_->business_id = std::move(business_id);
    return *this;
}

HttpRequestBuilder& HttpRequestBuilder::SetPriority(int32_t priority) {
    request_->priority = priority;
    return *this;
}

HttpRequestBuilder& HttpRequestBuilder::SetConnectTimeout(int32_t seconds) {
    request_->connect_timeout = seconds;
    return *this;
}

HttpRequestBuilder& HttpRequestBuilder::SetReadTimeout(int32_t seconds) {
    request_->read_timeout = seconds;
    return *this;
}

HttpRequestBuilder& HttpRequestBuilder::SetTotalTimeout(int32_t seconds) {
    // Negative values collapse to 0, so one stored value stands for the default: -5 is stored as
    // 0, 30 stays 30.
    request_->total_timeout = seconds > 0 ? seconds : 0;
    return *this;
}

HttpRequestBuilder& HttpRequestBuilder::SetMaxBodyBytes(int64_t bytes) {
    request_->max_body_bytes = bytes > 0 ? bytes : kHttpDefaultMaxBodyBytes;
    return *this;
}

HttpRequestBuilder& HttpRequestBuilder::SetTrustAllCertificates(bool trust_all) {
    request_->trust_all_certificates = trust_all;
    return *this;
}

HttpRequestBuilder& HttpRequestBuilder::SetUploadSpeedLimit(int32_t limit) {
    request_->upload_speed_limit = limit;
    return *this;
}

HttpRequestBuilder& HttpRequestBuilder::SetBody(std::string body) {
    request_->body = std::move(body);
    return *this;
}

HttpRequestBuilder& HttpRequestBuilder::SetBody(std::string body, const std::string& content_type) {
    request_->body = std::move(body);
    auto& headers = request_->headers;
    // Goes through all headers because several spellings can be present at once, such as
    // "content-type" and "CONTENT-TYPE". erase returns the entry after the removed one, so only
    // the other branch advances.
    for (auto it = headers.begin(); it != headers.end();) {
        if (util::EqualsIgnoreCase(it->first, "Content-Type"))
            it = headers.erase(it);
        else
            ++it;
    }
    headers["Content-Type"] = content_type;
    return *this;
}

std::shared_ptr<HttpTask> HttpRequestBuilder::Send() {
    // The strong reference keeps the client alive until its Send returns, even if its last other
    // owner lets go meanwhile.
    auto client = client_.lock();
    if (!client) return nullptr;
    return client->Send(*this);
}

}  // namespace avbase::network
