// Feeds outside bytes to the readers of the remote logging configuration: the service answer, the
// decrypted configuration (white lists, sampling order) and the text splitter, and checks what
// the resulting upload orders promise: entries of another installation are never kept and every
// order spans its entries.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/log/RemoteLoggerConfigParser.h"

namespace {

void CheckOrders(const std::vector<umb_logger::WhiteUploadOrder>& orders, const std::string& uuid) {
    for (const auto& order : orders) {
        if (order.entries.empty() || order.module >= 8) std::abort();
        for (const auto& e : order.entries) {
            if (!uuid.empty() && !e.install_id.empty() && e.install_id != uuid) std::abort();
            if (e.begin < order.begin || e.end > order.end) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    std::string config;
    std::string nonce;
    std::string reason;
    umb_logger::ParseConfigAnswer(bytes, &config, &nonce, &reason);

    umb_logger::RemoteLoggerContent content;
    if (umb_logger::ParseDecryptedConfig(bytes, &content, &reason)) {
        for (const std::string uuid : {"", "u1"}) {
            CheckOrders(umb_logger::BuildWhiteOrders(content, uuid, true), uuid);
        }
    }

    // The list readers straight on the bytes.
    size_t joined = 0;
    const auto pieces = umb_logger::SplitText(bytes, ',');
    for (const auto& p : pieces) joined += p.size();
    // Every byte is in a piece except the separators cut at (a final one stays in its piece).
    if (joined + (pieces.empty() ? 0 : pieces.size() - 1) != size) std::abort();
    content.white_lists[0] = umb_logger::ParseUuidList(bytes);
    umb_logger::ParseBizSample(bytes, &content.sample);
    umb_logger::ReadDecimal(bytes);
    CheckOrders(umb_logger::BuildWhiteOrders(content, "u1", true), "u1");
    return 0;
}
