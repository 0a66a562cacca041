// Token texts from the token service and the token file. The first byte chooses the form (odd:
// Base64), the rest is the text. A text that reads must write back to a text that reads the same.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "telemetry/stat/StsTokenData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool base64 = data[0] & 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    umb_stat::ParseExpiration(text);
    umb_stat::StsTokenData record;
    record.AccessKeyId = "before";
    const auto result = umb_stat::StsTokenDataFromText(&record, text, base64);
    if (result != umb_stat::StsTokenTextResult::kOk) {
        if (record.AccessKeyId != "before") std::abort();  // a bad text changed the record
        return 0;
    }
    umb_stat::StsTokenData again;
    const std::string written = umb_stat::StsTokenDataToText(&record, base64);
    if (umb_stat::StsTokenDataFromText(&again, written, base64) !=
            umb_stat::StsTokenTextResult::kOk ||
        again.AccessKeyId != record.AccessKeyId ||
        again.AccessKeySecret != record.AccessKeySecret ||
        again.SecurityToken != record.SecurityToken || again.Expiration != record.Expiration ||
        again.expiration != record.expiration) {
        std::abort();
    }
    umb_stat::IsStsTokenDataExpired(&record, false);
    return 0;
}
