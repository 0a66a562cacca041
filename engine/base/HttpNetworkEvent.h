#pragma once
// The network event (id 20001) that the HTTP executors report for every request to the common
// statistics manager, aggregated by its text parameters. Nothing is sent while no common manager
// exists. The URL in the event never carries user information or a query. Safe from any thread.

#include <cstdint>
#include <map>
#include <string>

#include "engine/base/HttpRequest.h"
#include "engine/base/HttpResponse.h"

namespace avbase::network {

inline constexpr uint32_t kNetworkEventId = 20001;

struct NetworkEvent {
    std::map<std::string, std::string> dimensions;  // the aggregation key with the event id
    std::map<std::string, double> metrics;
    uint32_t period_ms = 0;
    uint32_t count_limit = 10000;
};

NetworkEvent BuildNetworkEvent(const HttpRequest& request, const HttpResponse& response);
// Sends the event to the common statistics manager when there is one.
void ReportNetworkEvent(const HttpRequest& request, const HttpResponse& response);

}  // namespace avbase::network
