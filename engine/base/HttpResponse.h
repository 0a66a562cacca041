#pragma once
// The outcome of one HTTP attempt: status (or a negative transport error), message, headers, body,
// and the timings of the attempt. Made by the transport; read-only once handed to the task.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace avbase::network {

// Negative status values for failures without an HTTP answer.
inline constexpr int64_t kHttpErrorGeneral = -1;
inline constexpr int64_t kHttpErrorSsl = -2;         // TLS or certificate failure
inline constexpr int64_t kHttpErrorInvalidUrl = -3;  // "Invalid HTTP url" or unsupported URL
inline constexpr int64_t kHttpErrorTimeout = -4;
inline constexpr int64_t kHttpErrorHostNotFound = -5;
inline constexpr int64_t kHttpErrorNoNetwork = -6;  // offline, unreachable, connection lost
// The response body exceeds the request's limit; the transfer was stopped, no body is kept.
inline constexpr int64_t kHttpErrorBodyTooLarge = -7;

// Timings in whole milliseconds; -1 means not measured.
struct HttpMetrics {
    int64_t total = 0;                 // "tti": the whole request, over all redirects
    int64_t queue_wait = -1;           // "qti": submission to start (asynchronous executor only)
    int64_t queued_ahead = -1;         // "qtc": tasks waiting at submission (asynchronous only)
    int64_t dns = -1;                  // "dti": name look-ups, summed over the transactions
    int64_t connect = -1;              // "cti"
    int64_t secure_connect = -1;       // "sst"
    int64_t request_send = -1;         // "set"
    int64_t first_byte = -1;           // "rpt": start of the first transaction to the last's answer
    int64_t response_receive = -1;     // "rea"
    int32_t redirect_count = -1;       // "rec"
    int32_t retry_count = 0;           // "rtc": requests are never retried
    int64_t platform_error = 0;        // "err": the transport library's own error code
    int64_t received_body_bytes = -1;  // "col": body bytes of the last transaction
};

struct HttpResponse {
    int64_t status = 0;
    std::string message;
    std::map<std::string, std::string> headers;  // names as delivered
    std::string body;
    std::shared_ptr<HttpMetrics> metrics = std::make_shared<HttpMetrics>();
};

}  // namespace avbase::network
