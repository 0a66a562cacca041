/*
 * Encodes log groups in protobuf wire format, packs them plain or as an LZ4 block, and posts a
 * packed group over HTTP with an HMAC-SHA1 signature. Logs and tags are encoded as they are added,
 * each kind into its own byte buffer, so serialising only joins them around the source and copies
 * or compresses the result. Length prefixes come before their content, so sizes are computed first
 * and the writers must then produce exactly that many bytes. Times have a fixed width, which lets
 * a plain group be re-stamped in place.
 */
#include "telemetry/log_producer/LogApi.h"

#include <lz4.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "engine/base/Digests.h"
#include "engine/base/HttpClient.h"
#include "engine/base/HttpRequestBuilder.h"
#include "engine/base/HttpResponse.h"
#include "engine/base/HttpTask.h"
#include "engine/base/TextEncoding.h"
#include "telemetry/log_producer/LogProducerConfig.h"

namespace umb_grx {
namespace {

constexpr const char* kApiLogSource = "log_api";

// Must agree with PutVarint, because buffer space is reserved from this count. Zero still takes
// one byte; 300 shifts once to 2 and takes two.
size_t VarintSize(uint64_t v) {
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Writes the low seven bits first, with the top bit set while more bytes follow: 300 becomes AC
// 02. Returns the position after the last byte, so calls can be chained.
unsigned char* PutVarint(unsigned char* p, uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<unsigned char>(v);
    return p;
}

// The time as exactly five varint bytes.
unsigned char* PutTime(unsigned char* p, uint32_t t) {
    // The first four bytes carry the continuation bit whatever the value, so the width never
    // varies. The last holds the top four bits of t, at most 15, and ends the varint.
    p[0] = static_cast<unsigned char>((t & 0x7F) | 0x80);
    p[1] = static_cast<unsigned char>(((t >> 7) & 0x7F) | 0x80);
    p[2] = static_cast<unsigned char>(((t >> 14) & 0x7F) | 0x80);
    p[3] = static_cast<unsigned char>(((t >> 21) & 0x7F) | 0x80);
    p[4] = static_cast<unsigned char>(t >> 28);
    return p + 5;
}

// Size of one key/value pair body (field 1 key, field 2 value).
uint64_t PairSize(size_t key_len, size_t value_len) {
    // The 2 counts the tag bytes 0x0A and 0x12. A 1-byte key with a 3-byte value gives 2 + 1 + 1 +
    // 1 + 3 = 8.
    return 2 + VarintSize(key_len) + key_len + VarintSize(value_len) + value_len;
}

// Takes pair_size from the caller, who needed it to size the entry, and writes it as the prefix.
// It must equal PairSize for the same lengths, or a reader would lose its place in the group. The
// caller writes the field tag in front, since it differs between logs and tags.
unsigned char* PutPair(unsigned char* p, uint64_t pair_size, const char* key, size_t key_len,
                       const char* value, size_t value_len) {
    p = PutVarint(p, pair_size);
    *p++ = 0x0A;
    p = PutVarint(p, key_len);
    if (key_len) std::memcpy(p, key, key_len);
    p += key_len;
    *p++ = 0x12;
    p = PutVarint(p, value_len);
    if (value_len) std::memcpy(p, value, value_len);
    return p + value_len;
}

// Appends `size` bytes to the buffer (grown as needed) and returns where they start.
unsigned char* Extend(log_buf& buf, size_t size) {
    // Growth goes through log_buf_grow so that `allocated` is set along with the first bytes. The
    // returned pointer holds only until the buffer next grows.
    if (!buf.allocated || buf.bytes.capacity() < buf.bytes.size() + size) log_buf_grow(buf, size);
    const size_t at = buf.bytes.size();
    buf.bytes.resize(at + size);
    return buf.bytes.data() + at;
}

// Reads a varint of at most five bytes at p[0..end); false when it does not end in time.
bool ReadLength(const unsigned char* p, const unsigned char* end, uint64_t& value,
                const unsigned char*& next) {
    // On failure `next` is left untouched and `value` may hold a partial number, so callers must
    // test the result before using either. Five bytes give up to 35 bits, which is why the length
    // still has to be compared with the bytes that remain.
    value = 0;
    for (int i = 0; i < 5 && p < end; ++i, ++p) {
        value |= uint64_t{*p & 0x7Fu} << (7 * i);
        if (!(*p & 0x80)) {
            next = p + 1;
            return true;
        }
    }
    return false;
}

std::unique_ptr<lz4_log_buf> Serialise(log_group_builder* builder, bool compress) {
    if (!builder) return nullptr;
    log_group& g = builder->grp;
    // `allocated` stands for "at least one log was added". A group with only a source or tags
    // therefore counts as empty here.
    if (!g.logs.allocated) {
        if (compress) return nullptr;
        return std::make_unique<lz4_log_buf>();
    }
    // The source and tags are appended to the log buffer itself, which saves assembling the group
    // in a second one. Each return below must first cut the buffer back to logs_length; otherwise
    // a later log would land behind the source, and the next serialisation would repeat the source
    // and tags.
    std::vector<unsigned char>& out = g.logs.bytes;
    if (builder->loggroup_size > out.capacity()) out.reserve(builder->loggroup_size);
    const size_t logs_length = out.size();
    if (g.has_source) {
        // One tag byte plus at most ten varint bytes for a 64-bit length.
        unsigned char head[11];
        head[0] = 0x22;
        unsigned char* end = PutVarint(head + 1, g.source.size());
        out.insert(out.end(), head, end);
        out.insert(out.end(), g.source.begin(), g.source.end());
    }
    out.insert(out.end(), g.tags.bytes.begin(), g.tags.bytes.end());
    auto buf = std::make_unique<lz4_log_buf>();
    buf->raw_length = out.size();
    if (!compress) {
        buf->length = out.size();
        buf->data.assign(out.begin(), out.end());
    } else {
        // A zero bound means the input is over LZ4's limit. Past this check both sizes fit in the
        // int arguments that LZ4 takes.
        const size_t bound = log_lz4_bound(out.size());
        if (bound == 0) {
            out.resize(logs_length);
            return nullptr;
        }
        buf->data.resize(bound);
        const int n = LZ4_compress_default(reinterpret_cast<const char*>(out.data()),
                                           reinterpret_cast<char*>(buf->data.data()),
                                           static_cast<int>(out.size()), static_cast<int>(bound));
        if (n < 1) {
            out.resize(logs_length);
            return nullptr;
        }
        // The buffer was sized for the worst case; keep only the bytes LZ4 wrote and ask for the
        // spare memory back.
        buf->data.resize(static_cast<size_t>(n));
        buf->data.shrink_to_fit();
        buf->length = static_cast<uint64_t>(n);
    }
    out.resize(logs_length);  // the frame is appended again by a later serialisation
    return buf;
}

// Header names are case-insensitive in HTTP, so an exact map lookup could miss one. Gives an empty
// string when nothing matches.
std::string FindHeader(const std::map<std::string, std::string>& headers, const char* name) {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name) == 0) return value;
    }
    return {};
}

}  // namespace

// A first need of 18 bytes reserves 72, room for four such logs; the fifth then doubles the
// capacity. Doubling keeps repeated small additions cheap, and the second term covers an entry
// larger than that.
void log_buf_grow(log_buf& buf, size_t need) {
    if (buf.allocated) {
        buf.bytes.reserve(std::max(buf.bytes.capacity() * 2, buf.bytes.size() + need));
    } else {
        buf.bytes.reserve(4 * need);
        buf.allocated = true;
    }
}

std::unique_ptr<log_group_builder> log_group_create() {
    auto builder = std::make_unique<log_group_builder>();
    builder->builder_time = static_cast<uint32_t>(std::time(nullptr));
    return builder;
}

void log_group_destroy(log_group_builder* builder) {
    // Takes ownership and deletes on return; null is harmless. Pass only a pointer already
    // released from its unique_ptr, or it would be deleted twice.
    std::unique_ptr<log_group_builder> owned(builder);
}

void log_group_add_log(log_group_builder* builder, uint32_t time, int32_t pair_count,
                       const char* const* keys, const size_t* key_lens, const char* const* values,
                       const size_t* value_lens) {
    if (!builder) return;
    // Unusable pair arguments do not drop the log: it is still added, with its time and no pairs.
    if (pair_count < 0 || (pair_count > 0 && (!keys || !key_lens || !values || !value_lens))) {
        pair_count = 0;
    }
    // Both passes below take lengths from these two helpers, so a null text counts as zero bytes
    // in the sizing and in the writing alike.
    auto key_len = [&](int32_t i) { return keys[i] ? key_lens[i] : 0; };
    auto value_len = [&](int32_t i) { return values[i] ? value_lens[i] : 0; };
    builder->grp.n_logs += 1;
    time = std::max(time, kMinLogTime);
    // Six bytes for the time field: tag 0x08 and the five-byte varint. With one pair of size 8 the
    // body is 6 + 1 + 1 + 8 = 16, and the whole entry 1 + 1 + 16 = 18.
    uint64_t body = 6;
    for (int32_t i = 0; i < pair_count; ++i) {
        const uint64_t p = PairSize(key_len(i), value_len(i));
        body += 1 + VarintSize(p) + p;
    }
    const uint64_t entry = 1 + VarintSize(body) + body;
    // Space for the complete entry is taken once, so `p` stays valid through all the writes that
    // follow.
    unsigned char* p = Extend(builder->grp.logs, entry);
    builder->loggroup_size += entry;
    *p++ = 0x0A;
    p = PutVarint(p, body);
    *p++ = 0x08;
    p = PutTime(p, time);
    for (int32_t i = 0; i < pair_count; ++i) {
        *p++ = 0x12;
        p = PutPair(p, PairSize(key_len(i), value_len(i)), keys[i], key_len(i), values[i],
                    value_len(i));
    }
}

// Only stores the text, replacing an earlier one; it is encoded at serialisation, after the logs.
// A null source becomes an empty one that is still written, because has_source is set.
void log_group_set_source(log_group_builder* builder, const char* source, size_t len) {
    if (!builder) return;
    if (!source) len = 0;
    builder->grp.has_source = true;
    builder->grp.source.assign(source ? source : "", len);
    builder->loggroup_size += 1 + VarintSize(len) + len;
}

void log_group_add_tag(log_group_builder* builder, const char* key, size_t key_len,
                       const char* value, size_t value_len) {
    if (!builder) return;
    if (!key) key_len = 0;
    if (!value) value_len = 0;
    // Tags are framed completely here but kept apart from the logs, so they may be added before,
    // between or after them and still end up behind the source.
    const uint64_t pair = PairSize(key_len, value_len);
    const uint64_t entry = 1 + VarintSize(pair) + pair;
    unsigned char* p = Extend(builder->grp.tags, entry);
    *p++ = 0x32;
    PutPair(p, pair, key, key_len, value, value_len);
    builder->loggroup_size += entry;
}

void log_group_add_pack_id(log_group_builder* builder, const char* prefix, size_t prefix_len,
                           uint32_t index) {
    char value[128];
    // Capping the prefix at 100 characters leaves room for the dash and eight hex digits: 109 at
    // most, so the index is never cut off. Prefix "ab" with index 255 gives "ab-FF".
    const int n = std::snprintf(value, sizeof(value), "%.*s-%X",
                                static_cast<int>(std::min<size_t>(prefix_len, 100)),
                                prefix ? prefix : "", index);
    if (n < 0) return;
    log_group_add_tag(builder, "__pack_id__", 11, value, std::min<size_t>(n, sizeof(value) - 1));
}

std::unique_ptr<lz4_log_buf> log_group_to_buffer(log_group_builder* builder) {
    return Serialise(builder, false);
}

std::unique_ptr<lz4_log_buf> log_group_to_lz4_buffer(log_group_builder* builder) {
    return Serialise(builder, true);
}

size_t log_lz4_bound(size_t n) {
    if (n > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) return 0;
    // Incompressible data grows slightly: 1000 bytes need up to 1000 + 3 + 16 = 1019.
    return n + n / 255 + 16;
}

// Works on the plain form only; an LZ4 block has to be decompressed first. It walks from log to
// log by their length prefixes and relies on the logs standing before the source and tags. A `now`
// below kMinLogTime changes nothing.
void log_group_reset_times(unsigned char* bytes, size_t length, uint32_t now) {
    if (!bytes || length == 0 || now < kMinLogTime || bytes[0] != 0x0A) return;
    const unsigned char* const end = bytes + length;
    unsigned char* p = bytes;
    while (p < end && *p == 0x0A) {
        uint64_t body = 0;
        const unsigned char* start = nullptr;
        if (!ReadLength(p + 1, end, body, start)) return;
        // Compared as a remaining length, so a huge stated body cannot push a pointer past the
        // end. The walk stops there, and logs already passed keep their new time.
        if (body > static_cast<uint64_t>(end - start)) return;
        unsigned char* log = bytes + (start - bytes);
        // The size test comes first because an empty body at the end of the buffer has no byte to
        // look at. Six bytes guarantee that the five time bytes lie inside this log.
        if (body >= 6 && log[0] == 0x08) PutTime(log + 1, now);
        p = log + body;
    }
}

// Blocks until the request is over and reports failures through the result, never as a null
// pointer. Missing credentials become empty strings, whereas a missing endpoint, project, logstore
// or buffer gives status -1 without a request.
std::unique_ptr<log_post_result> post_logs_from_lz4buf(
    const char* endpoint, const char* access_key_id, const char* access_key_secret,
    const char* security_token, const char* project, const char* logstore,
    const lz4_log_buf* buffer, const log_post_option* option) {
    auto result = std::make_unique<log_post_result>();
    const log_post_option defaults;
    if (!option) option = &defaults;
    if (!endpoint || !project || !logstore || !buffer) {
        result->statusCode = -1;
        result->errorMessage = "fail";
        return result;
    }
    const std::string id = access_key_id ? access_key_id : "";
    const std::string secret = access_key_secret ? access_key_secret : "";
    const bool has_token = security_token && security_token[0] != '\0';
    const std::string url = std::string(option->using_https == 1 ? "https://" : "http://") +
                            project + "." + endpoint + "/logstores/" + logstore + "/shards/lb";
    auto builder =
        avbase::network::HttpClient::GetInstance()->CreateRequest(avbase::network::kHttpPost, url);

    char date[64];
    make_http_date(date, option->ntp_time_offset);
    char md5[33];
    // The digest covers the body as sent, so for an LZ4 buffer it is taken over the compressed
    // bytes.
    md5_to_upper_hex(buffer->data.data(), buffer->length, md5);
    const std::string raw = std::to_string(buffer->raw_length);
    const bool lz4 = option->compress_type == 1;

    builder->AddHeader("Content-Type", "application/x-protobuf");
    builder->AddHeader("x-log-apiversion", "0.6.0");
    if (lz4) builder->AddHeader("x-log-compresstype", "lz4");
    if (has_token) builder->AddHeader("x-qzv-security-token", security_token);
    builder->AddHeader("x-log-signaturemethod", "hmac-sha1");
    builder->AddHeader("Date", date);
    builder->AddHeader("Content-MD5", md5);
    builder->AddHeader("x-log-bodyrawsize", raw);
    builder->AddHeader("Host", std::string(project) + "." + endpoint);
    builder->AddHeader("Accept", "*/*");

    // The signed text repeats the digest, date, raw size and optional headers set above. The
    // service computes the signature from what it receives, so a change to one of these headers,
    // or to the path, has to be made in both places.
    std::string text = std::string("POST\n") + md5 + "\napplication/x-protobuf\n" + date + "\n";
    if (has_token) text += std::string("x-qzv-security-token:") + security_token + "\n";
    text += "x-log-apiversion:0.6.0\nx-log-bodyrawsize:" + raw + "\n";
    if (lz4) text += "x-log-compresstype:lz4\n";
    text += std::string("x-log-signaturemethod:hmac-sha1\n/logstores/") + logstore + "/shards/lb";
    char signature[32];
    sign_hmac_sha1_base64(text.data(), text.size(), secret.data(), secret.size(), signature);
    builder->AddHeader("Authorization", "LOG " + id + ":" + signature);

    builder->SetBody(std::string(reinterpret_cast<const char*>(buffer->data.data()),
                                 static_cast<size_t>(buffer->length)));
    builder->SetUserAgent("zanfo-grxlog_0.1.0");
    builder->SetReadTimeout(15).SetConnectTimeout(15).SetBusinessId("umb_grxlog");
    if (option->operation_timeout > 0) builder->SetReadTimeout(option->operation_timeout);
    if (option->connect_timeout > 0) builder->SetConnectTimeout(option->connect_timeout);
    if (option->trust_all_certificates == 1) builder->SetTrustAllCertificates(true);
    if (option->upload_speed_limit > 0) {
        LOG_PRODUCER_LOG(kApiLogSource, LOG_PRODUCER_LOG_INFO, "httpRequest->uploadSpeedLimit: %d",
                         option->upload_speed_limit);
        builder->SetUploadSpeedLimit(option->upload_speed_limit);
    }

    const auto task = builder->Send();
    if (!task) {
        result->statusCode = -1;
        result->errorMessage = "fail";
        return result;
    }
    // The callbacks write through this bare pointer, so `result` has to outlive them. Waiting for
    // the task and then clearing both callbacks ensures that the task keeps no pointer to a result
    // the caller may free.
    log_post_result* out = result.get();
    task->SetSuccessCallback([out](const avbase::network::HttpTask*,
                                   const std::shared_ptr<avbase::network::HttpResponse>& response) {
        if (!response) return;
        out->statusCode = static_cast<int32_t>(response->status);
        out->errorMessage = response->body.empty() ? "succ" : response->body;
        out->requestID = FindHeader(response->headers, "x-log-requestid");
    });
    task->SetFailCallback([out](const avbase::network::HttpTask*, int64_t code,
                                const std::shared_ptr<avbase::network::HttpResponse>& response) {
        if (!response) {
            // Without a response there is no HTTP status, so the client's own error code takes its
            // place and the message stays empty.
            out->statusCode = static_cast<int32_t>(code);
            return;
        }
        out->statusCode = static_cast<int32_t>(response->status);
        // The service explains a refusal in the body (e.g. "RequestTimeExpired"); the status
        // text stands in only when the body is empty.
        out->errorMessage = response->body.empty() ? response->message : response->body;
        out->requestID = FindHeader(response->headers, "x-log-requestid");
    });
    task->Wait();
    task->SetSuccessCallback(nullptr);
    task->SetFailCallback(nullptr);
    return result;
}

void log_post_result_free(log_post_result* result) {
    std::unique_ptr<log_post_result> owned(result);
}

void make_http_date(char* out, int32_t offset_seconds) {
    // Fixed English names, since HTTP dates must not follow the process locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = std::time(nullptr);
    if (offset_seconds != 0) now += offset_seconds;
    struct tm t {};
    gmtime_r(&now, &t);
    char text[64];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7],
                  t.tm_mday, kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min,
                  t.tm_sec);
    // With a four-digit year the text is exactly 29 characters; the terminator makes 30.
    std::memcpy(out, text, 29);
    out[29] = '\0';
}

void md5_to_upper_hex(const void* bytes, size_t length, char* out) {
    static const char kHex[] = "0123456789ABCDEF";
    uint8_t digest[16];
    avbase::util::Md5ToBuffer(bytes, length, digest);
    for (int i = 0; i < 16; ++i) {
        // High half first: 0xAF becomes "AF".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    out[32] = '\0';
}

void sign_hmac_sha1_base64(const char* message, size_t message_len, const char* key, size_t key_len,
                           char* out) {
    uint8_t digest[20];
    avbase::util::HmacSha1(digest, key, key_len, message, message_len);
    // 20 digest bytes encode to 28 characters, and the copy takes the terminator too. HmacSha1
    // expects the key before the message, the reverse of this function's order.
    const std::string text = avbase::util::Base64Encode(digest, sizeof(digest));
    std::memcpy(out, text.c_str(), text.size() + 1);
}

}  // namespace umb_grx
