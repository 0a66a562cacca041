#include "engine/base/HttpNetworkEvent.h"

#include "engine/base/HttpUrl.h"
#include "engine/base/PlatformUtils.h"
#include "engine/base/StatManager.h"

namespace avbase::network {
namespace {

const char* MethodName(int32_t method) {
    switch (method) {
        case kHttpPut:
            return "PUT";
        case kHttpPost:
            return "POST";
        default:
            return "GET";
    }
}

}  // namespace

NetworkEvent BuildNetworkEvent(const HttpRequest& request, const HttpResponse& response) {
    NetworkEvent event;
    auto& d = event.dimensions;
    const HttpMetrics& m = *response.metrics;
    const bool failed_in_transport = response.status < 1;
    d["module"] = "network";
    d["me"] = MethodName(request.method);
    d["rs"] = std::to_string(response.status);
    if (!request.business_id.empty()) d["bid"] = request.business_id;
    for (const auto& [name, value] : response.headers) {
        if (util::EqualsIgnoreCase(name, "Content-Type")) {
            d["cty"] = value;
            break;
        }
    }
    if (m.queue_wait != -1) d["pri"] = std::to_string(request.priority);
    if (failed_in_transport) {
        d["cto"] = std::to_string(int64_t{request.connect_timeout} * 1000);
        d["rto"] = std::to_string(int64_t{request.read_timeout} * 1000);
        if (m.received_body_bytes != -1) d["col"] = std::to_string(m.received_body_bytes);
        if (m.platform_error != 0) d["err"] = std::to_string(m.platform_error);
        d["msg"] = response.message;
        d["url"] = UrlWithoutSecrets(request.url);
    } else {
        d["url"] = HostOfUrl(request.url);
    }

    auto& v = event.metrics;
    v["tti"] = static_cast<double>(m.total);
    const std::pair<const char*, int64_t> timings[] = {
        {"dti", m.dns},
        {"cti", m.connect},
        {"sst", m.secure_connect},
        {"set", m.request_send},
        {"rpt", m.first_byte},
        {"rea", m.response_receive},
        {"rec", m.redirect_count},
        {"rtc", m.retry_count},
    };
    for (const auto& [key, value] : timings) {
        if (value >= 0) v[key] = static_cast<double>(value);
    }
    if (m.queue_wait >= 0) {
        v["qti"] = static_cast<double>(m.queue_wait);
        v["qtc"] = static_cast<double>(m.queued_ahead);
    }
    event.period_ms = response.status == kHttpErrorNoNetwork ? 7200000 : 1800000;
    return event;
}

void ReportNetworkEvent(const HttpRequest& request, const HttpResponse& response) {
    umb_stat::StatManager* manager = umb_stat::GetCommonStatManager();
    if (!manager) return;
    NetworkEvent event = BuildNetworkEvent(request, response);
    manager->Aggregate(kNetworkEventId, std::move(event.dimensions), std::move(event.metrics),
                       umb_stat::StatPriority::kLow, event.period_ms, event.count_limit);
}

}  // namespace avbase::network
