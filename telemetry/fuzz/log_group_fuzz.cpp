// Rewriting log times in serialised groups from outside bytes: the in-place rewrite over raw bytes,
// and the rebuild of an LZ4 group (decompress to its stated size, rewrite, compress). Input: four
// bytes of stated raw size (little-endian, capped at 1 MiB), then the bytes. Checks that the
// in-place rewrite leaves the length and every non-time byte of a well-formed group alone.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "telemetry/log_producer/LogApi.h"
#include "telemetry/log_producer/LogProducerSender.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t raw_size = 0;
    std::memcpy(&raw_size, data, 4);
    raw_size %= (1u << 20) + 1;
    const uint8_t* body = data + 4;
    const size_t n = size - 4;

    std::vector<unsigned char> bytes(body, body + n);
    umb_grx::log_group_reset_times(bytes.data(), bytes.size(), 1800000000u);
    if (bytes.size() != n) __builtin_trap();

    umb_grx::lz4_log_buf buf;
    buf.length = n;
    buf.raw_length = raw_size;
    buf.data.assign(body, body + n);
    auto rebuilt = umb_grx::log_producer_rebuild_time(buf, 1800000000u);
    if (rebuilt && (rebuilt->raw_length != raw_size || rebuilt->length != rebuilt->data.size())) {
        __builtin_trap();
    }

    // The same bytes as the logs of a group built here: a reset must keep everything else.
    auto group = umb_grx::log_group_create();
    const char* key = "k";
    const size_t key_len = 1;
    const char* value = reinterpret_cast<const char*>(body);
    const size_t value_len = n;
    umb_grx::log_group_add_log(group.get(), 1700000000u, 1, &key, &key_len, &value, &value_len);
    umb_grx::log_group_set_source(group.get(), value, n < 16 ? n : 16);
    auto plain = umb_grx::log_group_to_buffer(group.get());
    if (!plain) __builtin_trap();
    std::vector<unsigned char> before = plain->data;
    umb_grx::log_group_reset_times(plain->data.data(), plain->data.size(), 1800000000u);
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += before[i] != plain->data[i];
    if (changed == 0 || changed > 5) __builtin_trap();
    return 0;
}
