#pragma once
// Log groups in the log service's wire format and the signed POST that delivers one.
//
// A group (log_group_builder) serialises each log into its final place as it is added: field 1
// per log {1: time as a five-byte varint, 2: key/value pairs}, then at the end field 4 (source)
// and field 6 per tag. A serialised buffer (lz4_log_buf) holds the group plain or as one LZ4
// block, with its uncompressed size. post_logs_from_lz4buf posts one buffer synchronously through
// the process-wide HTTP client and returns the service's answer.
//
// Thread contract: a builder or buffer is used by one thread at a time; the free functions are
// safe from any thread. All sizes are 64-bit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace umb_grx {

// Times below this (2010-01-15) are raised to it, so every time field is five bytes long.
inline constexpr uint32_t kMinLogTime = 1263563523;

// Growable bytes: capacity grows to max(2 x capacity, length + need), the first time 4 x need.
struct log_buf {
    std::vector<unsigned char> bytes;  // size() is the length, capacity() the capacity
    bool allocated = false;
};
void log_buf_grow(log_buf& buf, size_t need);

struct log_group {
    bool has_source = false;
    std::string source;
    log_buf tags;
    log_buf logs;
    uint64_t n_logs = 0;
};

struct log_group_builder {
    log_group grp;
    uint64_t loggroup_size = 104;   // size estimate of the serialised group
    void* private_value = nullptr;  // the owning producer manager
    uint32_t builder_time = 0;      // local seconds when the builder was made
};

// A serialised group: `length` bytes of data, the plain group of `raw_length` bytes or its LZ4
// block.
struct lz4_log_buf {
    uint64_t length = 0;
    uint64_t raw_length = 0;
    std::vector<unsigned char> data;
};

struct log_post_result {
    int32_t statusCode = 0;  // HTTP status, the HTTP client's (negative) error, or -1
    std::string errorMessage;
    std::string requestID;  // empty when the answer had none
};

std::unique_ptr<log_group_builder> log_group_create();
void log_group_destroy(log_group_builder* builder);
// Null key or value texts are taken as empty.
void log_group_add_log(log_group_builder* builder, uint32_t time, int32_t pair_count,
                       const char* const* keys, const size_t* key_lens, const char* const* values,
                       const size_t* value_lens);
void log_group_set_source(log_group_builder* builder, const char* source, size_t len);
void log_group_add_tag(log_group_builder* builder, const char* key, size_t key_len,
                       const char* value, size_t value_len);
// Tag "__pack_id__" = prefix + "-" + index in upper-case hexadecimal.
void log_group_add_pack_id(log_group_builder* builder, const char* prefix, size_t prefix_len,
                           uint32_t index);
// None (null) when no log was added; to_buffer then gives an empty buffer.
std::unique_ptr<lz4_log_buf> log_group_to_buffer(log_group_builder* builder);
std::unique_ptr<lz4_log_buf> log_group_to_lz4_buffer(log_group_builder* builder);
// Sets the time of every log of a serialised (uncompressed) group to `now`, in place. Stops at
// the first field that is not a log and never reads or writes outside [bytes, bytes + length).
void log_group_reset_times(unsigned char* bytes, size_t length, uint32_t now);
// The LZ4 worst case for n input bytes (0 above LZ4's input limit).
size_t log_lz4_bound(size_t n);

struct log_post_option {
    int32_t connect_timeout = 0;
    int32_t operation_timeout = 0;
    int32_t compress_type = 1;
    int32_t ntp_time_offset = 0;
    int32_t using_https = 0;
    int32_t trust_all_certificates = 0;
    int32_t upload_speed_limit = 0;
};

std::unique_ptr<log_post_result> post_logs_from_lz4buf(
    const char* endpoint, const char* access_key_id, const char* access_key_secret,
    const char* security_token, const char* project, const char* logstore,
    const lz4_log_buf* buffer, const log_post_option* option);
void log_post_result_free(log_post_result* result);

// "Sun, 06 Nov 1994 08:49:37 GMT" of the clock plus offset; `out` holds at least 30 bytes.
void make_http_date(char* out, int32_t offset_seconds);
// 32 upper-case hex digits and a NUL: `out` holds at least 33 bytes.
void md5_to_upper_hex(const void* bytes, size_t length, char* out);
// Base64 of HMAC-SHA1 and a NUL: `out` holds at least 29 bytes.
void sign_hmac_sha1_base64(const char* message, size_t message_len, const char* key, size_t key_len,
                           char* out);

}  // namespace umb_grx
