#pragma once
// Fills one HttpRequest and sends it through the client that made it. Every setter returns the
// builder so that calls chain. One thread at a time per builder; what Send hands on is a copy, so
// later changes do not reach a request already sent.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/HttpRequest.h"
#include "engine/base/HttpTask.h"

namespace avbase::network {

class HttpClient;

class HttpRequestBuilder {
  public:
    HttpRequestBuilder(std::shared_ptr<HttpRequest> request, std::weak_ptr<HttpClient> client);

    HttpRequestBuilder& AddHeader(const std::string& key, const std::string& value);
    HttpRequestBuilder& SetUserAgent(std::string user_agent);
    HttpRequestBuilder& SetBusinessId(std::string business_id);
    HttpRequestBuilder& SetPriority(int32_t priority);
    HttpRequestBuilder& SetConnectTimeout(int32_t seconds);
    HttpRequestBuilder& SetReadTimeout(int32_t seconds);
    // Deadline of the whole request; 0 or less restores the default (connect + read).
    HttpRequestBuilder& SetTotalTimeout(int32_t seconds);
    // Largest accepted response body; 0 or less restores kHttpDefaultMaxBodyBytes.
    HttpRequestBuilder& SetMaxBodyBytes(int64_t bytes);
    // Stored with the request; the transport verifies every certificate regardless.
    HttpRequestBuilder& SetTrustAllCertificates(bool trust_all);
    HttpRequestBuilder& SetUploadSpeedLimit(int32_t limit);
    HttpRequestBuilder& SetBody(std::string body);
    // Stores the body and makes "Content-Type" (replacing any header of that name in any letter
    // case) the given type.
    HttpRequestBuilder& SetBody(std::string body, const std::string& content_type);

    // The task; empty when the client no longer exists (nothing is sent then).
    std::shared_ptr<HttpTask> Send();

    const HttpRequest& request() const { return *request_; }

  private:
    std::shared_ptr<HttpRequest> request_;
    std::weak_ptr<HttpClient> client_;
};

}  // namespace avbase::network
