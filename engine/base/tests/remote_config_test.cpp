/*
 * Tests the remote configuration from both ends: deciphering the text, and fetching it over HTTP.
 * The openssl tool makes the enciphered samples, so the cipher code is checked against an
 * independent implementation and not against itself. The fetch tests post to a local server or to
 * a closed port and collect the asynchronous answers in a small waiter. A fetch hands over the
 * body still enciphered, and the test deciphers it with the nonce sent beside it. Cipher settings
 * and the fetcher are shared by the process, so changed settings have to be put back.
 */
#include <rapidjson/document.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/CurlHttpTransport.h"
#include "engine/base/RemoteConfigCipher.h"
#include "engine/base/RemoteConfigFetcher.h"
#include "engine/base/TextEncoding.h"
#include "engine/base/tests/support/TestHttpServer.h"
#include "engine/base/tests/support/TestSupport.h"
#include "testing/StatRecorder.h"
#include "testing/TestKit.h"

namespace avbase {
namespace {

using testkit::RunCommand;
using testkit::ShellQuote;
using testkit::TempDir;

// The openssl tool takes its key and initialisation vector as hexadecimal digits.
std::string Hex(const std::string& s) {
    return util::BytesToHex(s.data(), s.size());
}

// Base64 of what `openssl enc` makes of the plaintext under the fixed key part + nonce and the
// initialisation vector (with the tool's PKCS#7 padding unless `nopad`).
std::string Encipher(const std::string& plain, const std::string& nonce, bool nopad = false) {
    TempDir dir;
    // The plaintext goes through a file because a command-line argument would end at the first
    // zero byte, which some of the samples contain.
    testkit::WriteFileText(dir.File("plain"), plain);
    // Read on each call, so a test that changes the settings also changes the key used here. The
    // fixed part of 10 bytes and a nonce of 6 make up the 16 bytes of an AES-128 key.
    const auto settings = GetRemoteConfigCipherSettings();
    const auto r =
        RunCommand("openssl enc -aes-128-cbc -a -A " + std::string(nopad ? "-nopad " : "") + "-K " +
                   Hex(settings.key_prefix + nonce) + " -iv " + Hex(settings.iv) + " -in " +
                   ShellQuote(dir.File("plain")));
    EXPECT_EQ(r.status, 0);
    return r.output;
}

TEST(RemoteConfigCipher, DeciphersWhatTheOpensslToolEnciphers) {
    const std::string config = R"({"sdk_config":{"white":["a","b"]},"rate":0.5})";
    // Starts at a value other than zero, so the check for 0 shows that the call really wrote it.
    int32_t error = 99;
    EXPECT_EQ(DecryptRemoteConfig(Encipher(config, "n0nce1"), "n0nce1", error), config);
    EXPECT_EQ(error, 0);
    // A plaintext of whole blocks gets a whole block of padding.
    const std::string sixteen = "0123456789abcdef";
    // The 16 bytes of text become 32 enciphered ones, and the entire second block has to be
    // dropped again.
    EXPECT_EQ(DecryptRemoteConfig(Encipher(sixteen, "n0nce1"), "n0nce1", error), sixteen);
    // The text ends at its first zero byte.
    EXPECT_EQ(
        DecryptRemoteConfig(Encipher(std::string("head\0tail", 9), "abcdef"), "abcdef", error),
        "head");
    EXPECT_EQ(error, 0);
}

TEST(RemoteConfigCipher, UndecipherableAnswersFail) {
    const std::string good = Encipher("{\"a\":1}", "abcdef");
    int32_t error = 0;
    // Five characters of nonce give a key of 15 bytes, one too few.
    EXPECT_EQ(DecryptRemoteConfig(good, "abcde", error), "");
    EXPECT_EQ(error, kRemoteConfigBadInput);
    EXPECT_EQ(DecryptRemoteConfig("", "abcdef", error), "");
    EXPECT_EQ(error, kRemoteConfigEmpty);
    // Text that decodes to nothing is reported just like an empty answer.
    EXPECT_EQ(DecryptRemoteConfig("-not base64", "abcdef", error), "");
    EXPECT_EQ(error, kRemoteConfigEmpty);
    // This is valid Base64, but its 5 bytes are not a whole number of 16-byte cipher blocks.
    EXPECT_EQ(DecryptRemoteConfig(util::Base64Encode("short", 5), "abcdef", error), "");
    EXPECT_EQ(error, kRemoteConfigBadInput);
    // The wrong nonce (so the wrong key) gives broken padding, not unreadable text.
    int failures = 0;
    // Text, keys and initialisation vector are all fixed, so the number of failures does not
    // change from run to run.
    for (const char* nonce : {"abcdeg", "zzzzzz", "123456", "ABCDEF"}) {
        const std::string out = DecryptRemoteConfig(good, nonce, error);
        if (error == kRemoteConfigBadPadding) {
            EXPECT_EQ(out, "");
            ++failures;
        }
    }
    EXPECT_GE(failures, 3);  // a random block ends in valid padding at most rarely
    // Padding bytes that disagree with the pad length.
    const std::string bad_pad = Encipher(std::string(13, 'x') + "\x01\x02\x03", "abcdef", true);
    // The last byte is 3, so three bytes of 3 are expected at the end, but they are 1, 2 and 3.
    // The sample is made without the tool's own padding, which would otherwise follow these bytes
    // and be valid.
    EXPECT_EQ(DecryptRemoteConfig(bad_pad, "abcdef", error), "");
    EXPECT_EQ(error, kRemoteConfigBadPadding);
    const std::string zero_pad =
        Encipher(std::string(15, 'x') + std::string(1, '\0'), "abcdef", true);
    // PKCS#7 pad lengths run from 1 to 16, so a last byte of 0 is not padding.
    EXPECT_EQ(DecryptRemoteConfig(zero_pad, "abcdef", error), "");
    EXPECT_EQ(error, kRemoteConfigBadPadding);
}

TEST(RemoteConfigCipher, FixedPartsAreSettings) {
    const auto defaults = DefaultRemoteConfigCipherSettings();
    EXPECT_EQ(defaults.iv, "tbkrwepxomsudhqy");
    EXPECT_EQ(defaults.key_prefix.size(), 10u);
    // A part of the wrong length is refused, whichever of the two it is.
    EXPECT_FALSE(SetRemoteConfigCipherSettings({"short", defaults.iv}));
    EXPECT_FALSE(SetRemoteConfigCipherSettings({defaults.key_prefix, "short"}));
    ASSERT_TRUE(SetRemoteConfigCipherSettings({"K0K1K2K3K4", "0123456789abcdef"}));
    const std::string cipher = Encipher("{\"x\":true}", "qwerty");
    int32_t error = 1;
    EXPECT_EQ(DecryptRemoteConfig(cipher, "qwerty", error), "{\"x\":true}");
    // Later tests rely on the defaults. Putting them back also shows that text made under the
    // other key no longer deciphers.
    ASSERT_TRUE(SetRemoteConfigCipherSettings(defaults));
    DecryptRemoteConfig(cipher, "qwerty", error);
    EXPECT_NE(error, 0);
}

TEST(RemoteConfigFetcher, ParametersArePostedAsOneCompactObjectInKeyOrder) {
    auto request = RemoteConfigRequest::Create();
    request->AddParam("b", "2");
    request->AddParam("a", "1");
    request->AddParam("q", "say \"hi\"\n");
    // Replaces the "1" set above: a repeated name keeps its last value and appears once.
    request->AddParam("a", "one");
    EXPECT_EQ(RemoteConfigFetcher::ParamsToJson(request->params()),
              R"({"a":"one","b":"2","q":"say \"hi\"\n"})");
    EXPECT_EQ(RemoteConfigFetcher::ParamsToJson({}), "{}");
}

// Collects the results of fetches, which may arrive on another thread and in any order. The
// callbacks point back to this object, so it has to outlive each fetch that was given one.
class FetchWaiter {
  public:
    RemoteConfigFetcher::Callback Callback(int index) {
        return [this, index](bool ok, const std::string& body) {
            std::lock_guard lock(mutex_);
            results_.push_back({index, ok, body});
            cv_.notify_all();
        };
    }
    struct Result {
        int index;
        bool ok;
        std::string body;
    };
    // Returns a copy of what has arrived after at most 30 seconds. That can be fewer results than
    // asked for, so callers check the size first.
    std::vector<Result> WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return results_.size() >= count; });
        return results_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Result> results_;
};

TEST(RemoteConfigFetcher, FetchesAndDeciphersTheAnswer) {
    // A proxy named in the environment could otherwise take over the requests to the local server.
    zanfo_test::ClearProxyEnvironment();
    TempDir dir;
    const std::string config = R"({"sdk_config":{"ugc":{"white":["s1"]}}})";
    // Base64 contains no character that JSON has to escape, so the text can be pasted between the
    // quotes as it is.
    const std::string answer =
        R"({"nonce":"xyz123","config":")" + Encipher(config, "xyz123") + R"("})";
    testkit::WriteFileText(dir.File("answer.json"), answer);
    zanfo_test::TestHttpServer server("", "", dir.File("answer.json"));
    ASSERT_TRUE(server.ok());

    auto& fetcher = RemoteConfigFetcher::GetInstance();
    // An id of 0 means that no fetch was started, so no callback is to be expected.
    EXPECT_EQ(fetcher.Fetch(nullptr, nullptr), 0u);
    EXPECT_EQ(fetcher.Fetch(RemoteConfigRequest::Create(), nullptr), 0u);

    // Two overlapping fetches: each answer reaches its own callback.
    FetchWaiter waiter;
    auto good = RemoteConfigRequest::Create();
    good->SetUrl(server.Url("/config"));
    good->AddParam("sdk_version", "1.0");
    good->AddParam("app", "test");
    auto bad = RemoteConfigRequest::Create();
    bad->SetUrl(server.Url("/status/503"));
    const uint32_t first = fetcher.Fetch(good, waiter.Callback(1));
    const uint32_t second = fetcher.Fetch(bad, waiter.Callback(2));
    EXPECT_NE(first, 0u);
    // Ids are handed out in sequence, which holds here because nothing else starts a fetch between
    // the two calls.
    EXPECT_EQ(second, first + 1);
    const auto results = waiter.WaitFor(2);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        // Results are stored in order of arrival, so the index tells which fetch one belongs to.
        if (r.index == 1) {
            ASSERT_TRUE(r.ok);
            rapidjson::Document d;
            d.Parse(r.body.c_str());
            ASSERT_TRUE(d.IsObject());
            // The server puts the body it was sent into its answer, which shows that the
            // parameters were posted in key order and not in the order they were added.
            EXPECT_STREQ(d["received"].GetString(), R"({"app":"test","sdk_version":"1.0"})");
            int32_t error = -9;
            EXPECT_EQ(DecryptRemoteConfig(d["config"].GetString(), d["nonce"].GetString(), error),
                      config);
            EXPECT_EQ(error, 0);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.body, "");
        }
    }
    // Finished fetches leave the task map.
    EXPECT_TRUE(
        testkit::WaitUntil([&] { return fetcher.PendingCount() == 0; }, zanfo_test::kWaitTimeout));
}

TEST(RemoteConfigFetcher, WaitsThirtySecondsToConnectAndToRead) {
    zanfo_test::ClearProxyEnvironment();
    // A refused connection fails at once; its network event reports the request's time-outs.
    testkit::StatRecorder recorder;
    const std::string url = "http://127.0.0.1:1/config";
    auto request = RemoteConfigRequest::Create();
    request->SetUrl(url);
    FetchWaiter waiter;
    ASSERT_NE(RemoteConfigFetcher::GetInstance().Fetch(request, waiter.Callback(1)), 0u);
    const auto results = waiter.WaitFor(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    std::map<std::string, std::string> fields;
    // The event may come later than the callback, so it is polled for. Filtering by URL skips
    // events that other requests have left in the recorder.
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            for (const auto& e : recorder.Events()) {
                if (e.fields.count("url") && e.fields.at("url") == url) fields = e.fields;
            }
            return !fields.empty();
        },
        zanfo_test::kWaitTimeout));
    EXPECT_EQ(fields.at("me"), "POST");
    EXPECT_EQ(fields.at("cto"), "30000");
    EXPECT_EQ(fields.at("rto"), "30000");
}

}  // namespace
}  // namespace avbase
