// What the producer puts on the wire, checked by the local server (Python's hashlib, hmac,
// email.utils, `lz4 -d`) and by `protoc --decode_raw` and `md5sum`.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "telemetry/log_producer/LogApi.h"
#include "telemetry/log_producer/LogProducerClient.h"
#include "telemetry/tests/support/TelemetryTestServer.h"
#include "testing/TestKit.h"

namespace {

using namespace umb_grx;
using zanfo_test::TelemetryTestServer;

// One call of the send callback, copied out of its arguments. The two texts are owned strings, so
// an entry stays readable after the callback has returned, when the test finally looks at it.
struct Report {
    log_producer_result result;
    size_t log_bytes;
    size_t compressed_bytes;
    std::string request_id;
    std::string message;
};

// Gathers the callback's reports for a test to read later. The lock guards the list because a
// report may be added while another thread reads it.
struct ReportLog {
    std::mutex mutex;
    std::vector<Report> list;
    // Static, so that it fits a plain function pointer; the object comes back through the user
    // argument. Whoever registers this function must therefore pass a ReportLog there, one that
    // outlives the producer.
    static void OnSendDone(const char*, log_producer_result result, size_t log_bytes,
                           size_t compressed_bytes, const char* req_id, const char* message,
                           const unsigned char*, void* user) {
        auto* self = static_cast<ReportLog*>(user);
        std::lock_guard lock(self->mutex);
        self->list.push_back(
            {result, log_bytes, compressed_bytes, req_id ? req_id : "", message ? message : ""});
    }
    // Returns a copy made under the lock, so the caller can loop over it while further reports
    // arrive.
    std::vector<Report> Get() {
        std::lock_guard lock(mutex);
        return list;
    }
};

std::string Hex(const std::vector<unsigned char>& bytes) {
    std::string out;
    // Room for two digits, the space and the terminating zero.
    char two[4];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof(two), "%02X ", b);
        out += two;
    }
    // Each byte adds a trailing space; the last one goes, so that {0x0A, 0x06} gives "0A 06".
    // Empty input stays empty, as pop_back on an empty string is undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

// A null buffer becomes an empty vector, so a failed serialisation shows up as a mismatch in the
// comparison and not as a crash.
std::vector<unsigned char> Serialise(log_group_builder* builder) {
    auto buf = log_group_to_buffer(builder);
    return buf ? buf->data : std::vector<unsigned char>{};
}

class WireTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        server.InstallTls();
        ASSERT_TRUE(server.AddKey("key-id", "key-secret"));
    }

    // A configuration for the local server, signed with the known key.
    log_producer_config* Config(const std::string& store, int32_t compress = 1,
                                const char* token = "sec-token") {
        log_producer_config* config = create_log_producer_config();
        log_producer_config_set_endpoint(config, ("https://" + server.LogEndpoint()).c_str());
        log_producer_config_set_project(config, "proj");
        log_producer_config_set_logstore(config, store.c_str());
        // With a token, one call sets id, secret and token together; a null token sets only the id
        // and the secret, which is how a test gets a post without the token header.
        if (token) {
            log_producer_config_reset_security_token(config, "key-id", "key-secret", token);
        } else {
            log_producer_config_set_access_key_id(config, "key-id");
            log_producer_config_set_access_key_secret(config, "key-secret");
        }
        log_producer_config_set_compress_type(config, compress);
        return config;
    }

    TelemetryTestServer server;
    ReportLog reports;
};

TEST(LogGroupBytes, SerialisesLogsSourceAndTagsAsSpecified) {
    auto empty = log_group_create();
    log_group_add_log(empty.get(), 1700000000, 0, nullptr, nullptr, nullptr, nullptr);
    // 0A 06 opens a log of six bytes, 08 is the tag of its time, and 1700000000 takes the
    // remaining five as a varint, low seven bits first.
    EXPECT_EQ(Hex(Serialise(empty.get())), "0A 06 08 80 E2 CF AA 06");

    // Time 0 is raised to the minimum, still five bytes.
    auto old = log_group_create();
    log_group_add_log(old.get(), 0, 0, nullptr, nullptr, nullptr, nullptr);
    std::vector<unsigned char> expect = {0x0A, 0x06, 0x08};
    uint32_t t = kMinLogTime;
    // Builds the varint by hand: four groups of seven bits with the continuation bit set, then the
    // rest without it. The cast keeps only the low byte of t.
    for (int i = 0; i < 4; ++i, t >>= 7) expect.push_back(static_cast<unsigned char>(t | 0x80));
    expect.push_back(static_cast<unsigned char>(t));
    EXPECT_EQ(Serialise(old.get()), expect);

    // Two logs and the source: the logs, then 22 09 "undefined"; estimate covers the bytes.
    auto two = log_group_create();
    const char* keys[] = {"k"};
    const char* values[] = {"v"};
    const size_t lens[] = {1};
    log_group_add_log(two.get(), 1700000000, 1, keys, lens, values, lens);
    log_group_add_log(two.get(), 1700000000, 1, keys, lens, values, lens);
    log_group_set_source(two.get(), "undefined", 9);
    // 0E is 14: six bytes of time, two for the pair's tag and length, and six for the pair, which
    // holds "k" and "v" at three bytes each.
    const std::string one_log = "0A 0E 08 80 E2 CF AA 06 12 06 0A 01 6B 12 01 76";
    EXPECT_EQ(Hex(Serialise(two.get())),
              one_log + " " + one_log + " 22 09 75 6E 64 65 66 69 6E 65 64");
    EXPECT_GE(two->loggroup_size, Serialise(two.get()).size());

    // Lengths of 128 bytes and more take two varint bytes.
    auto big = log_group_create();
    const std::string value(200, 'x');
    const char* bv[] = {value.c_str()};
    const size_t bl[] = {value.size()};
    log_group_add_log(big.get(), 1700000000, 1, keys, lens, bv, bl);
    const auto bytes = Serialise(big.get());
    // pair = 0A 01 6B 12 C8 01 + 200 bytes = 206 -> 12 CE 01; log body = 6 + 3 + 206 = 215.
    EXPECT_EQ(Hex({bytes.begin(), bytes.begin() + 3}), "0A D7 01");
    // Offset 9 is where the pair starts: three bytes of log tag and length, then six of time. The
    // value's length follows seven bytes later, at 16.
    EXPECT_EQ(Hex({bytes.begin() + 9, bytes.begin() + 16}), "12 CE 01 0A 01 6B 12");
    EXPECT_EQ(Hex({bytes.begin() + 16, bytes.begin() + 18}), "C8 01");

    // Pack id index in upper-case hexadecimal.
    auto tagged = log_group_create();
    log_group_add_log(tagged.get(), 1700000000, 0, nullptr, nullptr, nullptr, nullptr);
    log_group_add_pack_id(tagged.get(), "ABCD", 4, 26);
    const auto tb = Serialise(tagged.get());
    // The pack id tag is written last and its value ends the buffer, so the seven characters of
    // the id and index are the last seven bytes; 26 is 1A.
    const std::string tail(tb.end() - 7, tb.end());
    EXPECT_EQ(tail, "ABCD-1A");

    // No log: nothing to serialise.
    auto none = log_group_create();
    // An empty group gives two different results: no buffer at all from the compressing call, but
    // a valid buffer of length zero from the plain one.
    EXPECT_EQ(log_group_to_lz4_buffer(none.get()), nullptr);
    auto plain = log_group_to_buffer(none.get());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->length, 0u);
}

TEST(LogGroupBytes, ResetTimesChangesOnlyTimeBytesAndStopsAtTheFrame) {
    auto group = log_group_create();
    const char* keys[] = {"a", "b"};
    const char* values[] = {"1", "\x0A\x08"};  // value bytes that look like a log entry
    const size_t lens[] = {1, 2};
    const size_t klens[] = {1, 1};
    log_group_add_log(group.get(), 1700000000, 2, keys, klens, values, lens);
    log_group_add_log(group.get(), 1700000001, 0, nullptr, nullptr, nullptr, nullptr);
    log_group_set_source(group.get(), "undefined", 9);
    // The tag's key is the byte 0A, the same one that opens a log entry, so the rewrite must
    // follow lengths and not search for byte values.
    log_group_add_tag(group.get(), "\x0A", 1, "x", 1);
    auto before = Serialise(group.get());
    auto after = before;
    log_group_reset_times(after.data(), after.size(), 1800000000);
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
    EXPECT_GT(changed, 0u);
    // Two logs with five time bytes each allow ten changes at most; an eleventh would mean that
    // something other than a time was touched.
    EXPECT_LE(changed, 10u);
    // Rewriting again with the original time of the first log gives the first bytes back.
    auto first = after;
    log_group_reset_times(first.data(), first.size(), 1700000000);
    // Tag byte, length byte and body: 2 + 23 = 25 here. This holds only while the body stays below
    // 128 bytes, where the length fits one byte. The second log is left out because its own time
    // was 1700000001.
    const size_t first_len = 2 + before[1];
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + first_len, first.begin()));
    // Frame bytes (source and tags) stay as they were.
    const size_t frame = 11 + 7;
    EXPECT_TRUE(std::equal(before.end() - frame, before.end(), after.end() - frame));
    // Truncated input is left alone up to its end and never overrun.
    for (size_t n = 0; n < after.size(); ++n) {
        // The copy has exactly n bytes, so a step past the cut leaves the vector. Nothing is
        // asserted here; such an access shows up only under a memory checker.
        std::vector<unsigned char> cut(after.begin(), after.begin() + n);
        log_group_reset_times(cut.data(), cut.size(), 1900000000);
    }
}

// Runs the same two logs through a fresh producer twice, compressed with a token and uncompressed
// without one, and checks what the server recorded each time. The send reports of both rounds
// gather in one list, checked after the loop.
TEST_F(WireTest, PostedGroupPassesTheServersChecksAndDecodes) {
    for (const auto& [compress, token] :
         std::vector<std::pair<int32_t, const char*>>{{1, "sec-token"}, {0, nullptr}}) {
        SCOPED_TRACE(compress);
        // Each round expects exactly one recorded post, so the first round's must be gone before
        // the second starts.
        ASSERT_TRUE(server.Control(R"({"clear": true})"));
        log_producer_config* config = Config("wire-store", compress, token);
        log_producer_config_add_tag(config, "tag-a", "A");
        log_producer_config_add_tag(config, "tag-b", "B");
        log_producer* producer =
            create_log_producer(config, &ReportLog::OnSendDone, nullptr, &reports);
        ASSERT_NE(producer, nullptr);
        log_producer_client* client = log_producer_get_client(producer);
        // The keys are not in alphabetical order, so a producer that sorted them would fail the
        // order check below.
        const char* keys[] = {"zeta", "alpha"};
        const size_t klens[] = {4, 5};
        const char* values[] = {"last", "first"};
        const size_t vlens[] = {4, 5};
        ASSERT_EQ(log_producer_client_add_log_with_len(client, 2, keys, klens, values, vlens, 0),
                  LOG_PRODUCER_OK);
        // Only the last argument differs from the call above, 1 in place of 0. Both logs are then
        // expected in a single post.
        ASSERT_EQ(log_producer_client_add_log_with_len(client, 2, keys, klens, values, vlens, 1),
                  LOG_PRODUCER_OK);
        ASSERT_TRUE(server.WaitForCount("log", 1));
        destroy_log_producer(producer);

        rapidjson::Document logs = server.Requests("log");
        ASSERT_EQ(logs.Size(), 1u);
        const auto& req = logs[0];
        ASSERT_TRUE(req["problems"].IsArray());
        for (const auto& p : req["problems"].GetArray()) ADD_FAILURE() << p.GetString();
        // The checks ran: the key was known, the date parsed, the body decoded.
        EXPECT_STREQ(req["access_key_id"].GetString(), "key-id");
        ASSERT_TRUE(req.HasMember("date_skew"));
        EXPECT_LE(std::abs(req["date_skew"].GetDouble()), 2.0);
        const auto& h = req["headers"];
        EXPECT_STREQ(h["Host"].GetString(), ("proj." + server.LogEndpoint()).c_str());
        EXPECT_EQ(h.HasMember("x-log-compresstype"), compress == 1);
        EXPECT_EQ(h.HasMember("x-qzv-security-token"), token != nullptr);
        if (compress == 0) {
            // Without compression the announced raw size and the size of the body sent must be the
            // same number.
            EXPECT_EQ(std::stoul(h["x-log-bodyrawsize"].GetString()), req["body_size"].GetUint());
        }
        const auto& group = req["group"];
        ASSERT_TRUE(group.IsObject());
        ASSERT_EQ(group["logs"].Size(), 2u);
        const time_t now = std::time(nullptr);
        for (const auto& log : group["logs"].GetArray()) {
            EXPECT_EQ(log["time_bytes"].GetInt(), 5);
            EXPECT_LE(std::abs(static_cast<long>(log["time"].GetInt64() - now)), 5);
            ASSERT_EQ(log["contents"].Size(), 2u);
            EXPECT_STREQ(log["contents"][0][0].GetString(), "zeta");  // order as given
            EXPECT_STREQ(log["contents"][1][1].GetString(), "first");
        }
        EXPECT_STREQ(group["source"].GetString(), "undefined");
        // The expected pack id prefix is the first 16 hexadecimal digits of the store name's MD5,
        // worked out by an outside tool. printf %s adds no newline, which would change the hash.
        const std::string md5 =
            testkit::RunCommand("printf %s wire-store | md5sum").output.substr(0, 16);
        std::string upper;
        // The cast to unsigned char matters because toupper is undefined for negative values other
        // than EOF.
        for (char c : md5) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_EQ(group["tags"].Size(), 3u);
        EXPECT_STREQ(group["tags"][0][0].GetString(), "tag-a");
        EXPECT_STREQ(group["tags"][1][1].GetString(), "B");
        EXPECT_STREQ(group["tags"][2][0].GetString(), "__pack_id__");
        // The index is 0 in both rounds, since each round creates its own producer.
        EXPECT_EQ(std::string(group["tags"][2][1].GetString()), upper + "-0");

        // protoc's own decoding: fields 1, 1, 4, 6, 6, 6 in this order.
        const auto decoded = testkit::RunCommand(
            "protoc --decode_raw < " + testkit::ShellQuote(req["group_file"].GetString()));
        ASSERT_TRUE(decoded.ok());
        std::vector<std::string> top;
        std::istringstream lines(decoded.output);
        for (std::string line; std::getline(lines, line);) {
            // protoc indents nested fields, so only top-level lines start with a field number; a
            // closing brace is skipped. Cutting at the first space or colon turns both "1 {" and
            // "4: ..." into the bare number.
            if (!line.empty() && line[0] != ' ' && line[0] != '}') {
                top.push_back(line.substr(0, line.find_first_of(" :")));
            }
        }
        EXPECT_EQ(top, (std::vector<std::string>{"1", "1", "4", "6", "6", "6"}));
        EXPECT_NE(decoded.output.find("4: \"undefined\""), std::string::npos);
        EXPECT_NE(decoded.output.find("2: \"" + upper + "-0\""), std::string::npos);
    }
    const auto got = reports.Get();
    // One report for each round's single post; both producers are destroyed by now.
    ASSERT_EQ(got.size(), 2u);
    for (const auto& r : got) {
        EXPECT_EQ(r.result, LOG_PRODUCER_OK);
        EXPECT_EQ(r.request_id.size(), 32u);
    }
}

}  // namespace
