// Feeds outside bytes to the decoders of the base services: Base64, percent-decoding, gzip
// inflation, the remote configuration's decipherment and the enciphered resource layout.
#include <cstdint>
#include <string>

#include "engine/base/AesCipher.h"
#include "engine/base/GzipInflate.h"
#include "engine/base/RemoteConfigCipher.h"
#include "engine/base/TextEncoding.h"
#include "platform/SystemLog.h"

namespace {
// Most inputs are corrupt and log a line each: kept off standard error.
void Quiet(platform::SystemLogLevel, const char*, const char*, int, std::string_view) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    platform::SetSystemLogForwarder(&Quiet);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    avbase::util::Base64Decode(bytes.c_str());
    avbase::util::UrlDecode(bytes);
    avbase::util::GzipInflate(data, static_cast<uint32_t>(size));
    int32_t error = 0;
    avbase::DecryptRemoteConfig(bytes.substr(size > 6 ? 6 : size), bytes.substr(0, 6), error);
    // The enciphered resource layout: vector, 8 skipped bytes, gzip stream.
    if (size >= 32) {
        std::string copy = bytes;
        auto* p = reinterpret_cast<uint8_t*>(copy.data());
        avbase::util::AesContext ctx;
        avbase::util::AesInitWithIv(ctx, p, p);
        avbase::util::AesCbcDecrypt(ctx, p + 16, static_cast<uint32_t>(size - 16));
        avbase::util::GzipInflate(p + 24, static_cast<uint32_t>(size - 24));
    }
    return 0;
}
