#pragma once
// One HTTP request as a caller describes it. Built through HttpRequestBuilder; what is sent is a
// copy taken at send time, shared read-only by the task, the executor and the transport.

#include <cstdint>
#include <map>
#include <string>

namespace avbase::network {

// Default cap on a response body (after content decoding), in bytes.
inline constexpr int64_t kHttpDefaultMaxBodyBytes = 32 * 1024 * 1024;

enum HttpMethod : int32_t { kHttpGet = 0, kHttpPost = 1, kHttpPut = 2 };  // others go as GET

// Priorities of the asynchronous executor's choice of the next request.
enum HttpPriority : int32_t {
    kHttpPriorityHigh = 0,
    kHttpPriorityNormal = 1,
    kHttpPriorityLow = 2
};

struct HttpRequest {
    std::string business_id;  // label of the calling business; "bid" of the network event
    int32_t priority = kHttpPriorityNormal;
    int32_t method = kHttpGet;
    std::string url;  // absolute, or a path starting with "/" that the client prefixes
    std::string user_agent;
    std::map<std::string, std::string> headers;  // case-sensitive keys, one value per key
    int32_t upload_speed_limit = 0;              // kept for callers; not applied by the transport
    std::string body;                            // sent only when non-empty
    int32_t connect_timeout = 10;                // seconds
    int32_t read_timeout = 10;                   // seconds; the transfer's time-out is the sum
    // Seconds from the caller's send to the end of the answer, time waiting in an executor's
    // queue and redirects included; 0 or less: connect + read. A transfer still running then ends
    // with the time-out status, and a request still queued then is never sent.
    int32_t total_timeout = 0;
    // Largest response body accepted; a larger one ends the request with kHttpErrorBodyTooLarge
    // as soon as it is known to be larger. 0 or less: kHttpDefaultMaxBodyBytes.
    int64_t max_body_bytes = kHttpDefaultMaxBodyBytes;
    // Kept for callers that set it; the transport never accepts an unverified certificate.
    bool trust_all_certificates = false;
    bool follow_redirects = true;
    int32_t max_redirects = 3;
};

}  // namespace avbase::network
