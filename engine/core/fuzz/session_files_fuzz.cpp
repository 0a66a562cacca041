// Feeds outside bytes to the readers of log session folders: the "cfg.txt" parser and the stored
// line decoders of every encoding version, and checks that encoding then decoding gives the bytes
// back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/log/LogLineCodec.h"
#include "engine/core/log/SessionConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    umb_logger::ParseSessionConfig(bytes);
    for (uint32_t version = 0; version <= 4; ++version) {
        umb_logger::DecodeLogLine(bytes, version);
        if (version == 2 || version == 3) {
            const std::string stored = umb_logger::EncodeLogLine(bytes, version);
            if (umb_logger::DecodeLogLine(stored, version) != bytes) std::abort();
        }
    }
    return 0;
}
