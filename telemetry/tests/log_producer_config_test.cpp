// The producer's configuration (setters, validity), its growable strings, log lines, the digest
// helpers of the request against Python's hashlib/hmac/email.utils, and the time rebuild.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/MutexLock.h"
#include "telemetry/log_producer/LogApi.h"
#include "telemetry/log_producer/LogProducerClient.h"
#include "telemetry/log_producer/LogProducerConfig.h"
#include "telemetry/log_producer/LogProducerSender.h"
#include "testing/TestKit.h"

namespace {

using namespace umb_grx;

// Gives the tests an answer worked out by Python instead of by the code under test. The snippet is
// quoted for the shell because it contains quotes itself, and the line feeds that print adds are
// removed so that the result compares directly with a C++ string. It needs python3 on the machine.
std::string Python(const std::string& code) {
    auto r = testkit::RunCommand("python3 -c " + testkit::ShellQuote(code));
    while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
    return r.output;
}

TEST(LogProducerConfig, SettersKeepOnlyValuesInRange) {
    log_producer_config* c = create_log_producer_config();
    // The defaults are checked first because a refused value must leave them standing, and the
    // later checks compare against these numbers.
    EXPECT_EQ(c->package_log_count, 2048);
    EXPECT_EQ(c->buffer_limit_bytes, 67108864);

    log_producer_config_set_endpoint(c, "https:/");  // seven characters: ignored
    EXPECT_EQ(c->endpoint, "");
    EXPECT_EQ(c->use_https, 0);
    log_producer_config_set_endpoint(c, "https://log.example.test");
    EXPECT_EQ(c->endpoint, "log.example.test");
    EXPECT_EQ(c->use_https, 1);
    log_producer_config_set_endpoint(c, "http://other.example.test");
    EXPECT_EQ(c->endpoint, "other.example.test");
    EXPECT_EQ(c->use_https, 1);  // only https sets it

    log_producer_config_set_package_log_count(c, -1);
    EXPECT_EQ(c->package_log_count, 2048);
    // Zero is out of range for the timeout, yet it is a valid compression type further down; each
    // setter has its own limits.
    log_producer_config_set_connect_timeout_s(c, 0);
    EXPECT_EQ(c->connect_timeout_s, 10);
    log_producer_config_set_compress_type(c, 2);
    EXPECT_EQ(c->compress_type, 1);
    log_producer_config_set_compress_type(c, 0);
    EXPECT_EQ(c->compress_type, 0);
    log_producer_config_set_buffer_limit_bytes(c, -5);
    EXPECT_EQ(c->buffer_limit_bytes, 67108864);
    // 5 << 32 is 21474836480. It needs more than 32 bits and would become 0 if the setter passed
    // it through a 32-bit integer.
    log_producer_config_set_buffer_limit_bytes(c, int64_t{5} << 32);
    EXPECT_EQ(c->buffer_limit_bytes, int64_t{5} << 32);
    log_producer_config_set_trust_all_certificates(c, 2);
    EXPECT_EQ(c->trust_all_certificates, 0);
    // Negative offsets are valid, unlike negative counts and limits.
    log_producer_config_set_ntp_time_offset(c, -30);
    EXPECT_EQ(c->ntp_time_offset_s.load(), -30);
    log_producer_config_set_project(c, nullptr);
    EXPECT_EQ(c->project, "");

    // Null configurations are ignored.
    log_producer_config_set_endpoint(nullptr, "https://log.example.test");
    log_producer_config_add_tag(nullptr, "k", "v");

    for (int i = 0; i < 5; ++i) {
        log_producer_config_add_tag(c, ("k" + std::to_string(i)).c_str(), "v");
        // The tags are read under their own lock, which is released at the end of each turn,
        // before the next tag is added.
        platform::MutexLock lock(c->tag_lock);
        // Room for four tags is made at first and doubled when the fifth arrives: k0 to k3 see a
        // capacity of 4, and k4 sees 8.
        EXPECT_EQ(c->tags.capacity(), i < 4 ? 4u : 8u);
    }
    // A tag with a null value is dropped whole, so five tags remain and not six.
    log_producer_config_add_tag(c, "k", nullptr);
    const auto tags = log_producer_config_get_tags(c);
    ASSERT_EQ(tags.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tags[i].first, "k" + std::to_string(i));
    destroy_log_producer_config(c);
}

TEST(LogProducerConfig, CredentialsAndValidity) {
    log_producer_config* c = create_log_producer_config();
    struct Step {
        void (*apply)(log_producer_config*);
        const char* error;  // the line of the refusal; null: valid
    };
    // The steps build on each other in one configuration, and each expects the first check that
    // still fails: destination, then credentials, then limits. An id without a secret is still
    // refused. The last step breaks a configuration that was valid just before.
    const Step steps[] = {
        {[](log_producer_config*) {}, "invalid producer config destination params"},
        {[](log_producer_config* x) {
             log_producer_config_set_endpoint(x, "log.example.test");
             log_producer_config_set_project(x, "p");
             log_producer_config_set_logstore(x, "s");
         },
         "invalid producer config authority params"},
        {[](log_producer_config* x) { log_producer_config_set_access_key_id(x, "id"); },
         "invalid producer config authority params"},
        {[](log_producer_config* x) { log_producer_config_set_access_key_secret(x, "secret"); },
         nullptr},
        {[](log_producer_config* x) { x->package_log_bytes = -1; },
         "invalid producer config log merge and buffer params"},
    };
    for (const Step& step : steps) {
        step.apply(c);
        // The reason for a refusal is only printed, not returned, so the output of each call is
        // captured by itself.
        testing::internal::CaptureStdout();
        const int valid = log_producer_config_is_valid(c);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(valid, step.error ? 0 : 1);
        if (step.error) {
            EXPECT_NE(out.find(std::string("[ERROR] [log_producer_config:")), std::string::npos);
            EXPECT_NE(out.find(step.error), std::string::npos) << out;
        }
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(log_producer_config_is_valid(nullptr), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("invalid producer config"),
              std::string::npos);

    // Without a reset the token stays out; after one, the three travel together.
    log_str id, secret, token;
    // Hands out strings that the caller has to free. The token is null here, which is different
    // from an empty one.
    log_producer_config_get_credentials(c, &id, &secret, &token);
    EXPECT_STREQ(id, "id");
    EXPECT_STREQ(secret, "secret");
    EXPECT_EQ(token, nullptr);
    log_str_free(id);
    log_str_free(secret);

    // Readers never see a mix of two credential sets.
    std::atomic<bool> stop{false};
    // Switches between id0/secret0/tok0 and id1/secret1/tok1, so the last digit tells which set a
    // string came from.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            const std::string n = std::to_string(i % 2);
            log_producer_config_reset_security_token(c, ("id" + n).c_str(), ("secret" + n).c_str(),
                                                     ("tok" + n).c_str());
        }
    });
    for (int i = 0; i < 2000; ++i) {
        log_producer_config_get_credentials(c, &id, &secret, &token);
        // Until the writer's first reset there is no token and the id is still "id", without a
        // digit at position 2, so such reads are not compared.
        if (token) {
            const char n = id[2];
            EXPECT_EQ(secret[6], n);
            EXPECT_EQ(token[3], n);
        }
        log_str_free(id);
        log_str_free(secret);
        log_str_free(token);
    }
    // Has to come before the join, since the writer loops until it sees the flag.
    stop = true;
    writer.join();

    // A refused configuration stays the caller's.
    c->package_log_bytes = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(create_log_producer(c, nullptr, nullptr, nullptr), nullptr);
    testing::internal::GetCapturedStdout();
    destroy_log_producer_config(c);
}

TEST(LogStr, GrowthCopyAndFormatting) {
    log_str s = log_str_new("0123456789");
    EXPECT_EQ(log_str_len(s), 10u);
    EXPECT_EQ(log_str_avail(s), 0u);
    // Growth doubles the needed size: (10 + 5) * 2 = 30 bytes, of which 10 are used and 20 are
    // free. The string may move, so the result has to replace the old pointer.
    s = log_str_make_room(s, 5);
    EXPECT_EQ(log_str_len(s) + log_str_avail(s), 30u);  // (10 + 5) doubled
    EXPECT_EQ(log_str_avail(s), 20u);
    s = log_str_cat(s, "abc");
    EXPECT_STREQ(s, "0123456789abc");
    EXPECT_EQ(log_str_cat(s, nullptr), s);
    // Overwrites from the start but keeps the allocation: 2 of the 30 bytes are used, which leaves
    // 28.
    s = log_str_copy_len(s, "xy", 2);
    EXPECT_STREQ(s, "xy");
    EXPECT_EQ(log_str_avail(s), 28u);
    const std::string long_text(5000, 'q');
    // The 5002 formatted characters far exceed the 28 free bytes, so the text has to be grown to
    // fit and may not be cut.
    s = log_str_cat_printf(s, "<%s>", long_text.c_str());
    EXPECT_EQ(std::string(s), "xy<" + long_text + ">");
    log_str_free(s);

    log_str z = log_str_new_len(nullptr, 4);
    // Compares five bytes: the four zeros that stand in for the missing source, and the terminator
    // after them.
    EXPECT_EQ(std::memcmp(z, "\0\0\0\0", 5), 0);
    log_str_free(z);
    log_str e = log_str_new(nullptr);
    EXPECT_EQ(log_str_len(e), 0u);
    log_str_free(e);
    // Freeing null does nothing, which the credential loop above relies on when there is no token
    // yet.
    log_str_free(nullptr);
}

TEST(LogProducerLog, LineFormatAndThreshold) {
    testing::internal::CaptureStdout();
    // The message ends in three line feeds, and the written line must end in exactly one.
    log_producer_log(LOG_PRODUCER_LOG_WARN, "log_producer_sender", 12, "f", "three%s", "\n\n\n");
    const std::string long_message(3000, 'w');
    log_producer_log(LOG_PRODUCER_LOG_ERROR, "log_api", 7, "f", "%s", long_message.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    const auto nl = out.find('\n');
    EXPECT_EQ(out.substr(0, nl + 1), "[WARN] [log_producer_sender:12] three\n");
    const std::string second = out.substr(nl + 1);
    // The limit covers the whole line including its prefix, so fewer than 1020 of the 3000
    // characters get through.
    EXPECT_EQ(second.size(), 1021u);  // cut at 1020 characters, then the line feed
    EXPECT_EQ(second.rfind("[ERROR] [log_api:7] www", 0), 0u);

    // INFO and DEBUG lines stay unwritten.
    testing::internal::CaptureStdout();
    constexpr const char* kLogSource = "test";
    LOG_PRODUCER_LOG(kLogSource, LOG_PRODUCER_LOG_INFO, "hidden %d", 1);
    LOG_PRODUCER_LOG(kLogSource, LOG_PRODUCER_LOG_DEBUG, "hidden");
    LOG_PRODUCER_LOG(kLogSource, LOG_PRODUCER_LOG_FATAL, "shown");
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("hidden"), std::string::npos);
}

TEST(LogRequestHelpers, MatchPythonReferences) {
    const std::string data = "payload \x01\x02 bytes";
    // 32 hex digits and the terminator.
    char md5[33];
    md5_to_upper_hex(data.data(), data.size(), md5);
    EXPECT_EQ(std::string(md5),
              Python("import hashlib;print(hashlib.md5(b'payload \\x01\\x02 bytes').hexdigest()"
                     ".upper())"));
    // A SHA-1 digest has 20 bytes, which Base64 turns into 28 characters, so the buffer has room
    // for them and the terminator.
    char sig[32];
    const std::string text = "POST\nabc\n/logstores/s/shards/lb";
    sign_hmac_sha1_base64(text.data(), text.size(), "k3y", 3, sig);
    EXPECT_EQ(std::string(sig),
              Python("import hmac,hashlib,base64;print(base64.b64encode(hmac.new(b'k3y',"
                     "b'POST\\nabc\\n/logstores/s/shards/lb',hashlib.sha1).digest()).decode())"));
    // The date is read back against the clock around the call, not Python's own (which a loaded
    // machine may start seconds later).
    char date[30];
    const int64_t before = int64_t(std::time(nullptr));
    // The second argument is an offset in seconds added to the clock, so the date read back must
    // lie one hour after the two readings around the call.
    make_http_date(date, 3600);
    const int64_t after = int64_t(std::time(nullptr));
    EXPECT_EQ(std::strlen(date), 29u);
    const int64_t stamp =
        std::stoll(Python("import email.utils;print(int(email.utils.parsedate_to_datetime('" +
                          std::string(date) + "').timestamp()))"));
    EXPECT_GE(stamp, before + 3600) << date;
    EXPECT_LE(stamp, after + 3600) << date;
}

TEST(LogGroupRebuild, RewritesTimesAndRefusesBadLz4) {
    auto group = log_group_create();
    const char* keys[] = {"k"};
    const size_t lens[] = {1};
    log_group_add_log(group.get(), 1700000000, 1, keys, lens, keys, lens);
    // A log without any pairs; the arrays may be null because the count is 0. Its time has to be
    // rewritten like that of the first log.
    log_group_add_log(group.get(), 1700000005, 0, nullptr, nullptr, nullptr, nullptr);
    log_group_set_source(group.get(), "undefined", 9);
    log_group_add_pack_id(group.get(), "ABCDEF", 6, 3);
    auto plain = log_group_to_buffer(group.get());
    auto lz4 = log_group_to_lz4_buffer(group.get());
    ASSERT_NE(lz4, nullptr);
    EXPECT_EQ(lz4->raw_length, plain->length);

    auto rebuilt = log_producer_rebuild_time(*lz4, 1800000000);
    ASSERT_NE(rebuilt, nullptr);
    auto expect = plain->data;
    // Rewrites the times inside the existing bytes, so the buffer keeps its length. The result
    // must equal a group created with the new time from the start, which shows that nothing but
    // the times has changed.
    log_group_reset_times(expect.data(), expect.size(), 1800000000);
    auto again = log_group_create();
    log_group_add_log(again.get(), 1800000000, 1, keys, lens, keys, lens);
    log_group_add_log(again.get(), 1800000000, 0, nullptr, nullptr, nullptr, nullptr);
    log_group_set_source(again.get(), "undefined", 9);
    log_group_add_pack_id(again.get(), "ABCDEF", 6, 3);
    EXPECT_EQ(expect, log_group_to_buffer(again.get())->data);
    // Decompress the rebuilt group with the outside tool and compare.
    testkit::TempDir dir;
    // The lz4 tool expects a framed file and not a bare block, so a header and the block's length
    // go in front. The length is written low byte first: 258 would become 2, 1, 0, 0.
    std::vector<unsigned char> framed = {0x02, 0x21, 0x4C, 0x18};
    const uint32_t n = static_cast<uint32_t>(rebuilt->length);
    for (int i = 0; i < 4; ++i) framed.push_back(static_cast<unsigned char>(n >> (8 * i)));
    framed.insert(framed.end(), rebuilt->data.begin(), rebuilt->data.end());
    ASSERT_TRUE(testkit::WriteFileBytes(dir.File("g.lz4"), framed));
    ASSERT_TRUE(testkit::RunCommand("lz4 -d -q -f " + testkit::ShellQuote(dir.File("g.lz4")) + " " +
                                    testkit::ShellQuote(dir.File("g")))
                    .ok());
    EXPECT_EQ(testkit::ReadFileBytes(dir.File("g")), expect);

    testing::internal::CaptureStdout();
    // Each kind of damage starts from a fresh copy of the good buffer, so that each refusal has
    // exactly one cause.
    lz4_log_buf bad = *lz4;
    bad.raw_length += 1;  // lies about its size
    EXPECT_EQ(log_producer_rebuild_time(bad, 1800000000), nullptr);
    bad = *lz4;
    bad.data.assign(bad.data.size(), 0xFF);
    EXPECT_EQ(log_producer_rebuild_time(bad, 1800000000), nullptr);
    bad = *lz4;
    // The claimed length exceeds the stored bytes by 100 and has to be refused before anything
    // reads beyond the vector's end.
    bad.length = bad.data.size() + 100;  // longer than its bytes
    EXPECT_EQ(log_producer_rebuild_time(bad, 1800000000), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[FATAL]"), std::string::npos);
}

TEST(LogSendResult, ClassificationOrder) {
    struct Case {
        int32_t status;
        const char* request_id;
        const char* message;
        log_producer_send_result type;
    };
    // The rows fix the order of the checks. A 200 counts as success even without a request id, and
    // a status of 0 or below is a network error even with one. A 401 becomes unauthorized only if
    // a request id came with it; without one it is a server error. A 400 is a time error only when
    // the message names RequestTimeExpired, and is discarded otherwise.
    const Case cases[] = {
        {200, "", "", LOG_SEND_OK},
        {0, "id", "x", LOG_SEND_NETWORK_ERROR},
        {-4, "", "", LOG_SEND_NETWORK_ERROR},
        {502, "id", "x", LOG_SEND_SERVER_ERROR},
        {401, "", "x", LOG_SEND_SERVER_ERROR},
        {401, "id", "x", LOG_SEND_UNAUTHORIZED},
        {404, "id", "x", LOG_SEND_UNAUTHORIZED},
        {403, "id", "x", LOG_SEND_QUOTA_EXCEED},
        {400, "id", "", LOG_SEND_DISCARD_ERROR},
        {400, "id", "{\"errorCode\":\"RequestTimeExpired\"}", LOG_SEND_TIME_ERROR},
        {400, "id", "Bad Request", LOG_SEND_DISCARD_ERROR},
    };
    for (const Case& c : cases) {
        log_post_result r;
        r.statusCode = c.status;
        r.requestID = c.request_id;
        r.errorMessage = c.message;
        EXPECT_EQ(get_send_result_type(&r), c.type) << c.status << " " << c.message;
    }
    // A missing result is classified as discard, not as a network error.
    EXPECT_EQ(get_send_result_type(nullptr), LOG_SEND_DISCARD_ERROR);
}

}  // namespace
