// The GET tracker against the test server's tracking route, whose records hold the query as
// Python's urllib.parse.parse_qsl reads it; the media summary against ffprobe.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/PlatformUtils.h"
#include "platform/AppInfo.h"
#include "sdk/public/ZanfoEventManager.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"
#include "telemetry/tests/support/TelemetryTestServer.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using zanfo::ZanfoEventManager;
using zanfo::ZanfoParamDict;
using zanfo::ZanfoVideoEventInfo;

using EventMgrPairs = std::vector<std::pair<std::string, std::string>>;

// One request as the server recorded it, raw and decoded. The pairs stay in a vector rather than a
// map, so a test can check the order of the keys and would notice a key sent twice.
struct EventMgrRecord {
    std::string query;
    EventMgrPairs pairs;
    // A linear search that returns the first match. A missing key gives the marker "<absent>" and
    // not an empty string, because parameters such as bi and ua are sent with an empty value and
    // the two cases must stay apart.
    std::string Get(const std::string& key) const {
        for (const auto& [k, v] : pairs) {
            if (k == key) return v;
        }
        return "<absent>";
    }
    bool Has(const std::string& key) const { return Get(key) != "<absent>"; }
};

// The server is static and serves the whole suite, while SetUp clears its records before each
// test, so the counts given to Tracked start from zero. A test sends through the process-wide
// manager, then calls Tracked to wait for the requests and read them back.
class EventManagerTrackingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new zanfo_test::TelemetryTestServer();
        server_->InstallTls();
    }
    static void TearDownTestSuite() {
        // The base is static and outlives the suite, so it is replaced while the server still
        // exists; otherwise later tests would inherit the address of a deleted server.
        ZanfoEventManager::setTrackingBase("");
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ok());
        ASSERT_TRUE(server_->Control(R"({"clear": true})"));
        // The base already has a query of its own, which is why the manager's parameters continue
        // it with "&t=" and APIVersion comes first among the recorded pairs.
        ZanfoEventManager::setTrackingBase(server_->Url("/logstores/nerbo/track?APIVersion=0.6.0"));
        ZanfoEventManager::sharedManager().setEnabled(true);
    }

    // Waits for `count` tracking requests and returns them in arrival order.
    static std::vector<EventMgrRecord> Tracked(int count) {
        std::vector<EventMgrRecord> out;
        // A wait that fails gives an empty list, so callers check the size before they index.
        // Otherwise the whole record list is returned, not just `count` entries, and a surplus
        // request that has arrived shows up in the size.
        if (!server_->WaitForCount("track", count)) return out;
        rapidjson::Document records = server_->Requests("track");
        for (const auto& r : records.GetArray()) {
            EventMgrRecord record;
            record.query = r["query"].GetString();
            for (const auto& p : r["pairs"].GetArray()) {
                record.pairs.emplace_back(p[0].GetString(), p[1].GetString());
            }
            out.push_back(std::move(record));
        }
        return out;
    }

    static zanfo_test::TelemetryTestServer* server_;
};

zanfo_test::TelemetryTestServer* EventManagerTrackingTest::server_ = nullptr;

// Wall-clock time, because it is compared with the t parameter, which counts milliseconds since
// the Unix epoch; a steady clock has another origin.
int64_t EventMgrNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string EventMgrShell(const std::string& command) {
    std::string out = testkit::RunCommand(command).output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST_F(EventManagerTrackingTest, QueryCarriesArgsEventSubmoduleAndTheDefaults) {
    // The space, "&" and "=" in these two values would break the query or split it into extra
    // pairs if they were sent unescaped.
    platform::AppInfo::Set(platform::kAppIdentifierKey, "com.example.tracker app");
    platform::AppInfo::Set(platform::kAppDisplayNameKey, "Tracker & Co=1");
    ZanfoEventManager& manager = ZanfoEventManager::sharedManager();
    manager.refreshRequestID();
    const std::string request_id = manager.requestID();
    const int64_t before = EventMgrNowMs();
    manager.sendEvent(1001, {{"a", "b c"}}, 2);
    const std::vector<EventMgrRecord> records = Tracked(1);
    const int64_t after = EventMgrNowMs();
    // Cleared before the first ASSERT, which returns from the test when it fails and would
    // otherwise leave these names to later tests.
    platform::AppInfo::Clear();
    ASSERT_EQ(records.size(), 1u);
    const EventMgrRecord& r = records[0];

    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.query.rfind("APIVersion=0.6.0&t=", 0), 0u) << r.query;
    // The dictionary is first joined to "a=b c" and then escaped as one value, giving a%3Db%20c.
    // Type 2 is what adds sm=cut at the end.
    EXPECT_NE(r.query.find("&args=a%3Db%20c&e=1001&sm=cut"), std::string::npos) << r.query;

    std::vector<std::string> keys;
    for (const auto& [k, v] : r.pairs) keys.push_back(k);
    // The order is part of the check: 25 keys, with args, e and sm last. The map below holds 23 of
    // them; t and ov are checked on their own because their values are not fixed text.
    const std::vector<std::string> expected_keys = {
        "APIVersion", "t",  "ll", "lv", "pd",   "md", "hn",     "bi", "ri",
        "app_id",     "tt", "dm", "av", "ua",   "dn", "cdn_ip", "r",  "app_n",
        "uat",        "os", "ov", "co", "args", "e",  "sm"};
    EXPECT_EQ(keys, expected_keys);

    const int64_t t = std::stoll(r.Get("t"));
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    // The system version is the kernel release's leading "major.minor.patch".
    const std::string release = EventMgrShell("uname -r");
    const std::map<std::string, std::string> expected = {
        {"APIVersion", "0.6.0"},
        {"ll", "debug"},
        {"lv", "1"},
        {"pd", "nerbo"},
        {"md", "nerbo_pro"},
        {"hn", "0.0.0.0"},
        {"bi", ""},
        {"ri", request_id},
        {"app_id", "com.example.tracker app"},
        {"tt", avbase::util::GetDeviceType()},
        {"dm", EventMgrShell("uname -m")},
        {"av", zanfo::ZanfoVideoSDKInfo::version()},
        {"ua", ""},
        {"dn", ""},
        {"cdn_ip", ""},
        {"r", "zanfo"},
        {"app_n", "Tracker & Co=1"},
        {"uat", ""},
        {"os", "Linux"},
        {"co", ""},
        {"args", "a=b c"},
        {"e", "1001"},
        {"sm", "cut"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(r.Get(key), value) << key;
    const std::string ov = r.Get("ov");
    // For a release such as "6.8.0-45-generic" the expected ov is "6.8.0": a prefix of the release
    // that holds exactly two dots.
    EXPECT_EQ(release.rfind(ov, 0), 0u) << ov << " vs " << release;
    EXPECT_EQ(std::count(ov.begin(), ov.end(), '.'), 2) << ov;
    EXPECT_TRUE(r.Get("tt") == "phone" || r.Get("tt") == "pad");
}

TEST_F(EventManagerTrackingTest, SubmoduleOnlyForTypesOneToFour) {
    ZanfoEventManager& manager = ZanfoEventManager::sharedManager();
    const std::map<int64_t, std::string> submodules = {
        {-1, ""}, {0, ""}, {1, "record"}, {2, "cut"}, {3, "edit"}, {4, "import"}, {5, ""}};
    // Adding the type to 2010 gives the events the ids 2009 to 2015, one per type, so each request
    // can be matched to its type later. With event 2100 that makes the eight requests waited for.
    for (const auto& [type, sm] : submodules) manager.sendEvent(2010 + type, {}, type);
    manager.sendEvent(2100, {});  // no type: type 0
    const std::vector<EventMgrRecord> records = Tracked(8);
    ASSERT_EQ(records.size(), 8u);
    std::map<std::string, std::string> by_event;
    // Keyed by event id, so the check does not depend on the order of arrival. An absent sm is
    // stored as "", the same as an empty one; the last loop of the test tells those two apart.
    for (const auto& r : records) by_event[r.Get("e")] = r.Has("sm") ? r.Get("sm") : "";
    for (const auto& [type, sm] : submodules) {
        EXPECT_EQ(by_event[std::to_string(2010 + type)], sm) << "type " << type;
    }
    EXPECT_EQ(by_event["2100"], "");
    for (const auto& r : records) EXPECT_NE(r.Get("sm"), "") << "an empty sm was sent";
}

TEST_F(EventManagerTrackingTest, ArgsArriveAsTheirTextWhateverTheyHold) {
    ZanfoEventManager& manager = ZanfoEventManager::sharedManager();
    // The args text joins the pairs without escaping inside it: true becomes 1, 1.5 stays 1.5, and
    // an empty key with an empty value still adds "&=". Escaping happens once, around the finished
    // text.
    const std::vector<std::pair<ZanfoParamDict, std::string>> cases = {
        {{}, ""},
        {{{"a", "b c"}}, "a=b c"},
        {{{"k&1", "v=2%+\xC3\xA9"}, {"n", 7}, {"f", 1.5}, {"b", true}},
         "k&1=v=2%+\xC3\xA9&n=7&f=1.5&b=1"},
        {{{"#frag", "?q=[x]"}, {"", ""}}, "#frag=?q=[x]&="},
    };
    for (size_t i = 0; i < cases.size(); ++i) manager.sendEvent(2200 + i, cases[i].first, 3);
    const std::vector<EventMgrRecord> records = Tracked(static_cast<int>(cases.size()));
    ASSERT_EQ(records.size(), cases.size());
    std::map<std::string, EventMgrRecord> by_event;
    for (const auto& r : records) by_event[r.Get("e")] = r;
    for (size_t i = 0; i < cases.size(); ++i) {
        const EventMgrRecord& r = by_event[std::to_string(2200 + i)];
        EXPECT_EQ(r.Get("args"), cases[i].second) << "case " << i << ": " << r.query;
        // Type 3 sends an sm, so a request has the full 25 pairs. An "&" from the args that got
        // through unescaped would make the parser see more.
        EXPECT_EQ(r.pairs.size(), 25u) << "case " << i << " added pairs: " << r.query;
    }
}

TEST_F(EventManagerTrackingTest, DroppedEventsAreNeverSent) {
    ZanfoEventManager& manager = ZanfoEventManager::sharedManager();
    testkit::UmbLogCapture capture;
    // That an event is not sent cannot be waited for directly. The test therefore sends later
    // events that must arrive, and checks that the server then holds those and no others.
    manager.setEnabled(false);
    manager.sendEvent(3001, {{"dropped", 1}}, 1);
    manager.sendEvent(3002, {});
    manager.setEnabled(true);
    // A 1 MiB value makes a URL no tracking service takes.
    manager.sendEvent(3003, {{"big", std::string(1 << 20, 'x')}}, 1);
    EXPECT_TRUE(testkit::WaitUntil(
        [&] { return capture.Contains("event 3003 dropped", "ZanfoEventManager"); }));
    manager.sendEvent(3004, {{"kept", 1}}, 1);
    // Waiting here and again after 3005 gives a wrongly sent earlier event two round trips in
    // which to reach the server and appear in the set.
    ASSERT_EQ(Tracked(1).size(), 1u);
    manager.sendEvent(3005, {});
    const std::vector<EventMgrRecord> records = Tracked(2);
    std::set<std::string> events;
    for (const auto& r : records) events.insert(r.Get("e"));
    EXPECT_EQ(events, (std::set<std::string>{"3004", "3005"}));
}

TEST(EventManagerParams, UrlEncodingAndRequestIds) {
    // Letters, digits and "-._~" stay as they are; the other bytes become "%" and two uppercase
    // hex digits. A space is %20, not "+", and the two UTF-8 bytes of a non-ASCII letter are
    // escaped one by one.
    const std::vector<std::pair<std::string, std::string>> encoded = {
        {"", ""},
        {"a=b c", "a%3Db%20c"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"\xC3\xA9\n", "%C3%A9%0A"},
    };
    for (const auto& [text, want] : encoded) {
        EXPECT_EQ(ZanfoEventManager::stringUrlEncode(text), want) << text;
    }
    EXPECT_EQ(ZanfoEventManager::stringUrlEncode(static_cast<const char*>(nullptr)), "");
    // The dictionary keeps insertion order and repeated keys, and this call only joins: the value
    // "&" comes out raw as "a=&".
    EXPECT_EQ(ZanfoEventManager::urlEncodingWithDict({{"a", "b c"}, {"x", 2}, {"a", "&"}}),
              "a=b c&x=2&a=&");

    ZanfoEventManager& manager = ZanfoEventManager::sharedManager();
    const std::string first = manager.requestID();
    manager.refreshRequestID();
    const std::string second = manager.requestID();
    EXPECT_NE(first, second);
    for (const std::string& id : {first, second}) {
        ASSERT_EQ(id.size(), 36u) << id;
        for (size_t i = 0; i < id.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // The id has 36 characters: 32 uppercase hex digits and dashes at 8, 13, 18 and 23.
            // The cast matters because the character functions are undefined for negative char
            // values.
            EXPECT_TRUE(dash ? id[i] == '-'
                             : std::isxdigit(static_cast<unsigned char>(id[i])) &&
                                   !std::islower(static_cast<unsigned char>(id[i])))
                << id;
        }
    }
    // The URL carries the request id of the moment.
    const std::string url = manager.trackingUrl(1, {}, 0);
    // The closing "&" makes the whole id match, not just a prefix of a longer value.
    EXPECT_NE(url.find("&ri=" + second + "&"), std::string::npos) << url;
    EXPECT_EQ(url.rfind(std::string(ZanfoEventManager::trackingBase()) + "&t=", 0), 0u) << url;
}

// ffprobe's figures of the first stream of a kind: duration in microseconds (rounded down from
// duration_ts and time_base), whole frames per second, bit rate.
ZanfoVideoEventInfo EventMgrProbe(const std::string& file) {
    ZanfoVideoEventInfo info;
    rapidjson::Document probe = testkit::FfprobeJson("-show_streams", file);
    // When ffprobe gives no usable JSON, the default-made summary is returned as it stands.
    if (!probe.IsObject() || !probe.HasMember("streams")) return info;
    bool video_seen = false;
    bool audio_seen = false;
    for (const auto& s : probe["streams"].GetArray()) {
        const std::string type = s["codec_type"].GetString();
        int64_t num = 0;
        int64_t den = 1;
        std::sscanf(s["time_base"].GetString(), "%ld/%ld", &num, &den);
        // Multiplying before dividing keeps the fraction of a second: 88200 ticks of 1/44100 give
        // 88200 * 1000000 / 44100 = 2000000 microseconds.
        const int64_t us = s["duration_ts"].GetInt64() * num * 1000000 / den;
        if (type == "video" && !video_seen) {
            video_seen = true;
            info.videoDuration = static_cast<int32_t>(us);
            int64_t fn = 0;
            int64_t fd = 1;
            std::sscanf(s["avg_frame_rate"].GetString(), "%ld/%ld", &fn, &fd);
            // Integer division drops the fraction: 24000/1001 is about 23.98 and becomes 23.
            info.fps = static_cast<int32_t>(fn / fd);
            info.bitrate = std::stoi(s["bit_rate"].GetString());
        } else if (type == "audio" && !audio_seen) {
            audio_seen = true;
            info.audioDuration = static_cast<int32_t>(us);
        }
    }
    return info;
}

TEST(EventManagerVideoInfo, MatchesFfprobe) {
    testkit::TempDir dir{"event_video_info"};
    const std::string av = dir.File("av.mp4");
    const std::string ntsc = dir.File("ntsc.mp4");
    const std::string audio = dir.File("audio.m4a");
    using testkit::ShellQuote;
    // The three files cover both kinds of stream together, video alone with a fractional frame
    // rate, and audio alone.
    ASSERT_TRUE(testkit::FfmpegAll({
        "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100:duration=2 -c:v libx264 -pix_fmt yuv420p -c:a aac " +
            ShellQuote(av),
        "-f lavfi -i testsrc2=size=160x120:rate=24000/1001:duration=1.5 -c:v libx264 -pix_fmt "
        "yuv420p " +
            ShellQuote(ntsc),
        "-f lavfi -i sine=frequency=300:sample_rate=48000:duration=1.25 -c:a aac " +
            ShellQuote(audio),
    }));
    for (const std::string& file : {av, ntsc, audio}) {
        const ZanfoVideoEventInfo want = EventMgrProbe(file);
        const ZanfoVideoEventInfo got = ZanfoEventManager::videoInfoWithPath(file);
        EXPECT_EQ(got.bitrate, want.bitrate) << file;
        EXPECT_EQ(got.fps, want.fps) << file;
        EXPECT_EQ(got.videoDuration, want.videoDuration) << file;
        EXPECT_EQ(got.audioDuration, want.audioDuration) << file;
        EXPECT_EQ(got.crc64, 0u);
        EXPECT_EQ(ZanfoEventManager::crc64WithPath(file), 0u);
    }
    // The expected figures themselves: what the media were made with.
    EXPECT_EQ(ZanfoEventManager::videoInfoWithPath(av).fps, 30);
    EXPECT_EQ(ZanfoEventManager::videoInfoWithPath(ntsc).fps, 23);
    EXPECT_EQ(ZanfoEventManager::videoInfoWithPath(ntsc).audioDuration, 0);
    const ZanfoVideoEventInfo audio_only = ZanfoEventManager::videoInfoWithPath(audio);
    EXPECT_EQ(audio_only.bitrate, 0);
    EXPECT_EQ(audio_only.fps, 0);
    EXPECT_EQ(audio_only.videoDuration, 0);
    // AAC is coded in frames of 1024 samples, about 21 ms at 48 kHz, so the length need not be
    // exactly 1.25 s; 50 ms either way is accepted.
    EXPECT_NEAR(audio_only.audioDuration, 1250000, 50000);
}

TEST(EventManagerVideoInfo, UnreadableFilesGiveZerosAndALogLine) {
    testkit::TempDir dir{"event_video_bad"};
    ASSERT_TRUE(testkit::WriteFileText(dir.File("notes.mp4"), "not a movie at all\n"));
    ASSERT_TRUE(testkit::WriteFileText(dir.File("empty.mp4"), ""));
    for (const std::string& path : {dir.File("missing.mp4"), dir.File("notes.mp4"),
                                    dir.File("empty.mp4"), std::string(), dir.path()}) {
        // A new capture for each path, so a log line about an earlier path cannot satisfy the
        // check.
        testkit::UmbLogCapture capture;
        EXPECT_EQ(ZanfoEventManager::videoInfoWithPath(path), ZanfoVideoEventInfo{}) << path;
        EXPECT_TRUE(capture.Contains("\"" + path + "\"", "ZanfoEventManager")) << path;
    }
}

}  // namespace
