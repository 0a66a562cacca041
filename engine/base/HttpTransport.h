#pragma once
// Turns one request into one response, synchronously on the calling thread. One transport serves
// one thread at a time.

#include <chrono>
#include <memory>

#include "engine/base/HttpRequest.h"
#include "engine/base/HttpResponse.h"

namespace avbase::network {

class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    // Never returns an empty pointer: every failure is a response with a negative status. The
    // request's total deadline runs from `sent_at`, the caller's send (earlier than now for a
    // request that waited in a queue); a request whose deadline has passed ends with the time-out
    // status without being sent.
    virtual std::shared_ptr<HttpResponse> Send(const std::shared_ptr<const HttpRequest>& request,
                                               std::chrono::steady_clock::time_point sent_at) = 0;
    // Sent now: the deadline runs from this call.
    std::shared_ptr<HttpResponse> Send(const std::shared_ptr<const HttpRequest>& request) {
        return Send(request, std::chrono::steady_clock::now());
    }
};

}  // namespace avbase::network
