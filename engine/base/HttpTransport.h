#pragma once
// Turns one request into one response, synchronously on the calling thread. One transport serves
// one thread at a time.

#include <memory>

#include "engine/base/HttpRequest.h"
#include "engine/base/HttpResponse.h"

namespace avbase::network {

class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    // Never returns an empty pointer: every failure is a response with a negative status.
    virtual std::shared_ptr<HttpResponse> Send(
        const std::shared_ptr<const HttpRequest>& request) = 0;
};

}  // namespace avbase::network
