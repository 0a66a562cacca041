// The public reporter's parameter text, read back through the registry's decoder; the shared
// parameter dictionaries and the device and process readings, against the system's own tools;
// the callback's forwarding and the reporter's lifetime without destroy().

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/StatManager.h"
#include "sdk/public/TesqoCommonParamsUGC.h"
#include "sdk/public/TesqoEventReportCallbackUGC.h"
#include "sdk/public/TesqoEventReportSubUGC.h"
#include "sdk/public/TesqoEventReporterUGC.h"
#include "sdk/public/TesqoMirdleHardwareInfoUGC.h"
#include "sdk/public/TesqoMirdleInfoUtilsUGC.h"
#include "telemetry/event_report/EventParamsText.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "telemetry/event_report/TesqoEventReportRegistry.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using zanfo::TesqoCommonParamsUGC;
using zanfo::TesqoEventReportSubUGC;
using zanfo::ZanfoParamDict;
using ReporterParamMap = std::map<std::string, std::string>;

// A zero byte left in the encoded text would end it early at c_str() and lose every later pair;
// the table's zero byte case, where "b" must survive, depends on this.
ReporterParamMap ReporterParamsDecoded(const ZanfoParamDict& dict) {
    // As the report object receives it: a zero-terminated text.
    return avbase::mirdle::DecodeEventParams(TesqoEventReportSubUGC::encodeParams(dict).c_str());
}

// Strips trailing whitespace only, so command output such as "x86_64\n" compares equal to
// "x86_64". The cast matters because isspace is undefined for negative char values.
std::string ReporterParamsTrimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    // Text of nothing but whitespace comes back empty, which the vendor check below uses to pick
    // its "Linux" fallback.
    return text;
}

// The first call of the dictionaries must be this one, from many threads at once: the file's
// tests run in one process, in order, and this is the first to ask.
TEST(SdkReporterParams, DictionariesAreBuiltOnceUnderConcurrentFirstCalls) {
    constexpr int kThreads = 8;
    // Holds every thread back until all have been created, so their first calls of shared()
    // overlap instead of running one after another.
    testkit::Gate start;
    std::vector<const ZanfoParamDict*> common(kThreads);
    std::vector<const ZanfoParamDict*> once(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes it while threads start. Each
        // thread writes only its own slot of the two vectors, so the writes need no lock.
        threads.emplace_back([&, i] {
            start.Wait();
            auto& shared = TesqoCommonParamsUGC::shared();
            common[i] = &shared.getCommonParamsDic();
            once[i] = &shared.getCommonOnceParamDic();
        });
    }
    start.Open();
    // The slots are read only after the joins, which make the threads' writes visible here.
    for (auto& thread : threads) thread.join();
    for (int i = 1; i < kThreads; ++i) {
        // Addresses are compared, not contents: two equal dictionaries built by racing threads
        // would still fail.
        EXPECT_EQ(common[i], common[0]);
        EXPECT_EQ(once[i], once[0]);
    }
    // Nine and six are the lengths of the key lists that the next test spells out.
    EXPECT_EQ(common[0]->size(), 9u);
    EXPECT_EQ(once[0]->size(), 6u);
}

TEST(SdkReporterParams, CommonAndOnceDictionariesHoldTheLinuxValuesInOrder) {
    auto& shared = TesqoCommonParamsUGC::shared();
    const ZanfoParamDict& common = shared.getCommonParamsDic();
    std::vector<std::string> keys;
    for (const auto& [key, value] : common) keys.push_back(key);
    // Comparing the whole vector checks the order and the absence of extra keys; the map filled
    // below loses both.
    EXPECT_EQ(keys, (std::vector<std::string>{"lv", "mirdle_version", "tt", "dm", "os", "ov",
                                              "app_id", "app_n", "bi"}));
    // Indexing this map yields "" for an absent key, so the check that "bi" is empty proves
    // something only because the key list above has already shown that "bi" is present.
    ReporterParamMap values;
    for (const auto& [key, value] : common) values[key] = value.text();
    EXPECT_EQ(values["lv"], "2.0");
    // rfind with position 0 can match only at the start, which makes this a prefix test that
    // leaves the rest of the version open.
    EXPECT_EQ(values["mirdle_version"].rfind("mirdle_v", 0), 0u);
    EXPECT_EQ(values["dm"], ReporterParamsTrimmed(testkit::RunCommand("uname -m").output));
    EXPECT_EQ(values["os"], umb_stat::GetOsName());
    EXPECT_TRUE(values["tt"] == "phone" || values["tt"] == "pad") << values["tt"];
    EXPECT_EQ(values["bi"], "");
    // Built once: the same object, equal on every later call.
    EXPECT_EQ(&shared.getCommonParamsDic(), &common);

    ReporterParamMap once;
    std::vector<std::string> once_keys;
    for (const auto& [key, value] : shared.getCommonOnceParamDic()) {
        once_keys.push_back(key);
        once[key] = value.text();
    }
    EXPECT_EQ(once_keys, (std::vector<std::string>{"cp", "ci", "gi", "gl_v", "db", "dma"}));
    const std::string machine = ReporterParamsTrimmed(testkit::RunCommand("uname -m").output);
    // Only these two machine names have an expected text; on another architecture "cp" goes
    // unchecked here.
    if (machine == "x86_64") EXPECT_EQ(once["cp"], "x86_64");
    if (machine == "aarch64") EXPECT_EQ(once["cp"], "ARM64");
    EXPECT_EQ(once["ci"], "unSupport");
    EXPECT_EQ(once["gi"], "unSupport");
    EXPECT_EQ(once["gl_v"], "3");  // Mesa offers OpenGL ES 3
    std::string vendor =
        ReporterParamsTrimmed(testkit::ReadFileText("/sys/class/dmi/id/sys_vendor"));
    // An empty vendor text, once trimmed, means the dictionary must hold "Linux" instead.
    EXPECT_EQ(once["dma"], vendor.empty() ? "Linux" : vendor);
}

TEST(SdkReporterParams, EncodedDictionariesDecodePairForPair) {
    // One row holds the dictionary to encode, the map expected after decoding, and whether a log
    // warning is due. Blanking replaces each separator character with one space: " *||* " has six
    // characters, so "x *||* c * 9" becomes x, six spaces, then "c * 9". A value may keep " * ",
    // since the key has already been split off by then, but a key may not: "a *" followed by " *
    // 1" would read as key "a" with value "* 1".
    struct Case {
        const char* name;
        ZanfoParamDict dict;
        ReporterParamMap decoded;
        bool warns;
    };
    // The explicit length keeps all three characters; built from the bare literal, the string
    // would stop at the zero byte and hold just "x".
    const std::string zero("x\0y", 3);
    const std::vector<Case> cases = {
        {"number and spaced text", {{"a", 1}, {"b", "x y"}}, {{"a", "1"}, {"b", "x y"}}, false},
        {"typed values",
         {{"f", 1.5}, {"t", true}, {"n", -7}},
         {{"f", "1.5"}, {"t", "1"}, {"n", "-7"}},
         false},
        {"empty", {}, {}, false},
        {"separator in a value",
         {{"a", "x *||* c * 9"}, {"b", "2"}},
         {{"a", "x      c * 9"}, {"b", "2"}},
         true},
        {"separator in a key", {{"k *||* j", "1"}}, {{"k      j", "1"}}, true},
        {"value ending in half a separator",
         {{"a", "x *||*"}, {"b", "2"}},
         {{"a", "x     "}, {"b", "2"}},
         true},
        {"value starting with half a separator",
         {{"a", "*||* y"}, {"b", "2"}},
         {{"a", "     y"}, {"b", "2"}},
         true},
        {"pair separator inside a key",
         {{"a * b", "1"}, {"c", "2"}},
         {{"a   b", "1"}, {"c", "2"}},
         true},
        {"key ending in a star", {{"a *", "1"}, {"c", "2"}}, {{"a  ", "1"}, {"c", "2"}}, true},
        {"zero byte", {{"a", zero}, {"b", "2"}}, {{"a", "x y"}, {"b", "2"}}, true},
        {"stars and bars without spaces stay",
         {{"a*||*b", "c*||*d"}},
         {{"a*||*b", "c*||*d"}},
         false},
        {"pair separator inside a value stays", {{"a", "x * y"}}, {{"a", "x * y"}}, false},
        {"empty key left out", {{"", "lost"}, {"b", "2"}}, {{"b", "2"}}, true},
        {"empty value kept before the last pair",
         {{"a", ""}, {"b", "2"}},
         {{"a", ""}, {"b", "2"}},
         false},
        {"later duplicate wins", {{"a", "1"}, {"a", "2"}}, {{"a", "2"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps one case's warning from satisfying the check of the
        // next.
        testkit::UmbLogCapture log;
        EXPECT_EQ(ReporterParamsDecoded(c.dict), c.decoded);
        // Comparing with the flag works both ways: a missing warning fails, and so does a warning
        // about text that needed no change.
        EXPECT_EQ(log.Contains("separators blanked") || log.Contains("empty key"), c.warns);
    }
    // The exact text: pairs in the dictionary's order, nothing after the last.
    EXPECT_EQ(TesqoEventReportSubUGC::encodeParams({{"a", 1}, {"b", "x y"}}), "a * 1 *||* b * x y");
    // The same pairs in reverse give reversed text, so the encoder neither sorts by key nor goes
    // through a map.
    EXPECT_EQ(TesqoEventReportSubUGC::encodeParams({{"b", "x y"}, {"a", 1}}), "b * x y *||* a * 1");
}

TEST(SdkReporterParams, MegabyteTextsPassWhole) {
    // 1 << 20 is 1,048,576 characters.
    const std::string big(1 << 20, 'v');
    std::string hostile;
    // Six characters repeated 100,000 times make a value of 600,000 characters built entirely from
    // pair separators.
    for (int i = 0; i < 100000; ++i) hostile += " *||* ";
    const ReporterParamMap decoded =
        ReporterParamsDecoded({{"big", big}, {"h", hostile}, {"z", 1}});
    // If a separator in "h" got through, it would split the text into further pairs or shift "z";
    // exactly three entries rule that out. Being fatal, the check also stops the test before at()
    // could throw on an absent key.
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded.at("big"), big);
    // Blanking goes character for character, so the length stays the same and only spaces remain.
    EXPECT_EQ(decoded.at("h"), std::string(hostile.size(), ' '));
    EXPECT_EQ(decoded.at("z"), "1");
}

TEST(SdkReporterParams, UuidsAre32LowercaseHexAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string uuid = zanfo::TesqoMirdleInfoUtilsUGC::generateUUID();
        ASSERT_EQ(uuid.size(), 32u) << uuid;
        // Digits pass because they are hex digits and not uppercase; of the letters, only a to f
        // pass.
        for (char c : uuid) ASSERT_TRUE(std::isxdigit(c) && !std::isupper(c)) << uuid;
        seen.insert(uuid);
    }
    // The set drops duplicates, so it reaches 100 only if no two ids were equal.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(SdkReporterParams, UrlEncodingEscapesReservedCharacters) {
    auto reporter = zanfo::TesqoEventReporterUGC::createWithConfig({});
    // The second row holds the characters that stay as they are. "%" itself becomes "%25", so text
    // that is already escaped gets escaped again. Escaping works on bytes: the two UTF-8 bytes C3
    // A9 give "%C3%A9", and a space gives "%20", not "+".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"a b", "a%20b"},
        {"\xC3\xA9", "%C3%A9"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(reporter->urlEncodeWithString(text), escaped);
    reporter->destroy();
}

// Burns CPU on a thread until the process has used `seconds` of CPU time in all, and keeps
// spinning until stopped.
class ReporterParamsSpinner {
  public:
    // Returns only once the CPU time is used up. It waits on CPU time and not on the wall clock,
    // so a busy machine makes the wait longer but does not leave the reading near zero.
    explicit ReporterParamsSpinner(double seconds) {
        // The thread starts in the constructor body, when every member is already initialized,
        // since its lambda reads stop_ through this.
        thread_ = std::thread([this] {
            // Volatile makes each write count as a visible effect, so the compiler cannot drop the
            // loop's work.
            volatile uint64_t sink = 0;
            while (!stop_.load(std::memory_order_relaxed)) sink = sink + 1;
        });
        while (ProcessCpuSeconds() < seconds) std::this_thread::yield();
    }
    // The flag must be set before the join, or the join would wait forever. The join itself is
    // required, because destroying a joinable std::thread ends the process.
    ~ReporterParamsSpinner() {
        stop_ = true;
        thread_.join();
    }

  private:
    static double ProcessCpuSeconds() {
        timespec ts{};
        // This clock adds up the CPU time of all threads in the process, so the constructor's own
        // yield loop counts too.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        // For example, 1 s and 500,000,000 ns give 1.5.
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
    // Guards no other data, so the spinning thread can read it with relaxed order.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// /proc/self/status as text (procfs files report no size, so read to the end).
std::string ReporterParamsProcStatus() {
    std::ifstream in("/proc/self/status");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads the resident size, which the kernel gives in kB. The 6 skips "VmRSS:", strtod passes over
// the blanks and stops before the unit, and 1024 turns kB into MiB: 20480 kB gives 20.0. Without
// such a line the result is -1.
double ReporterParamsVmRssMiB() {
    const std::string status = ReporterParamsProcStatus();
    const size_t at = status.find("VmRSS:");
    if (at == std::string::npos) return -1.0;
    return std::strtod(status.c_str() + at + 6, nullptr) / 1024.0;
}

TEST(SdkReporterParams, ReadingsMatchPsAndVmRss) {
    // Lives to the end of the test, so the process is still busy while both CPU readings are
    // taken.
    ReporterParamsSpinner spinner(1.0);
    const float cpu = zanfo::TesqoMirdleHardwareInfoUGC::getCurrentCPU();
    // The "=" after %cpu gives the column an empty header, so the output is the number alone and
    // strtod can read it directly.
    const auto ps = testkit::RunCommand("ps -o %cpu= -p " + std::to_string(::getpid()));
    ASSERT_TRUE(ps.ok());
    // The tolerance below is 20 percent of this value but at least 5 points: 100 allows a
    // difference of 20, while 10 allows 5.
    const double ps_cpu = std::strtod(ps.output.c_str(), nullptr);
    EXPECT_GT(cpu, 0.0f);
    // Both are life-long averages; they differ by the moments they were read and ps's rounding.
    EXPECT_NEAR(cpu, ps_cpu, std::max(5.0, ps_cpu * 0.2)) << "ps: " << ps.output;

    // The resident size can change between this reading and the one from /proc, hence the margin
    // of 2 MiB.
    const float mem = zanfo::TesqoMirdleHardwareInfoUGC::getCurrentMemoryUsed();
    EXPECT_NEAR(mem, ReporterParamsVmRssMiB(), 2.0);
    EXPECT_EQ(zanfo::TesqoMirdleHardwareInfoUGC::getCurrentElectric(), -1.0f);

    ReporterParamMap cyclist;
    for (const auto& [key, value] : TesqoCommonParamsUGC::shared().getCommonCyclistParamDic()) {
        cyclist[key] = value.text();
    }
    EXPECT_EQ(cyclist["ele"], "-1.000000");
    EXPECT_NEAR(std::strtod(cyclist["mem"].c_str(), nullptr), ReporterParamsVmRssMiB(), 2.0);
    // Checks for six decimals: in "12.345678" the size is 9 and the dot is at 2, and the
    // difference of 7 is the dot plus six digits.
    EXPECT_EQ(cyclist["cpu"].size() - cyclist["cpu"].find('.'), 7u) << cyclist["cpu"];
}

// Writes each notification as one line of text into a single list, so one comparison covers which
// methods were called, in what order and with what values. The list has no lock; the forwarding
// test makes its calls from its own thread.
class ReporterParamsDelegate : public zanfo::TesqoEventReporterDelegateUGC {
  public:
    void onTesqoEventReport(zanfo::TesqoEventReporterUGC& reporter,
                            const std::map<std::string, std::string>& params) override {
        // at() throws if "k" is missing, so reports passed to this delegate must carry that key.
        calls.push_back("report " + params.at("k"));
        last = &reporter;
    }
    void onTesqoEventReportError(zanfo::TesqoEventReporterUGC&, int32_t code) override {
        calls.push_back("error " + std::to_string(code));
    }
    void onTesqoEventReportStsWillExpireSoon(zanfo::TesqoEventReporterUGC&,
                                             uint64_t after) override {
        calls.push_back("soon " + std::to_string(after));
    }
    void onTesqoEventReportStsExpired(zanfo::TesqoEventReporterUGC&) override {
        calls.push_back("expired");
    }
    std::vector<std::string> calls;
    // Kept for comparing identity only; it owns nothing and must not be followed once the reporter
    // is gone.
    zanfo::TesqoEventReporterUGC* last = nullptr;
};

TEST(SdkReporterParams, CallbackForwardsToTheDelegateWhileTheReporterLives) {
    auto reporter = zanfo::TesqoEventReporterUGC::createWithConfig({});
    auto delegate = std::make_shared<ReporterParamsDelegate>();
    zanfo::TesqoEventReportCallbackUGC callback(reporter);
    callback.OnEventReport(nullptr, {{"k", "v"}});  // no delegate yet: dropped
    reporter->setDelegate(delegate);
    // The callback receives no report object here, yet the delegate must get the reporter that the
    // callback was built with.
    callback.OnEventReport(nullptr, {{"k", "v"}});
    callback.OnEventReportErrorOccur(nullptr, -3);
    callback.OnStsWillExpireSoon(nullptr, 60);
    callback.OnStsExpired(nullptr);
    // "report v" appears once although it was sent twice: the call made before setDelegate was
    // dropped, not kept for later delivery.
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string>{"report v", "error -3", "soon 60", "expired"}));
    // Has to come before the reset, after which reporter.get() is null.
    EXPECT_EQ(delegate->last, reporter.get());
    reporter.reset();
    callback.OnStsExpired(nullptr);  // the reporter is gone: dropped
    EXPECT_EQ(delegate->calls.size(), 4u);
}

TEST(SdkReporterParams, ReporterDroppedWithoutDestroyReleasesItsReportObject) {
    auto reporter = zanfo::TesqoEventReporterUGC::createWithConfig({});
    reporter->setDelegate(std::make_shared<ReporterParamsDelegate>());
    // Taken while the reporter still exists, because the registry lookups after the reset need it.
    const int64_t id = reporter->getEventReportId();
    // Shows that the id is registered now, so the null result further down means removal and not
    // an id that was never there.
    ASSERT_NE(avbase::mirdle::TesqoEventReport::FindEventReport(id), nullptr);
    std::weak_ptr<zanfo::TesqoEventReporterUGC> weak = reporter;
    reporter.reset();
    // Nothing holds the reporter (its callback holds it weakly), and its report object is out
    // of the registry; LeakSanitizer checks at exit that nothing of the pair is left.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(avbase::mirdle::TesqoEventReport::FindEventReport(id), nullptr);
    EXPECT_TRUE(avbase::mirdle::TesqoEventReportRegistry::Get().WaitForReleases(30000));
}

TEST(SdkReporterParams, DestroyedReporterAnswersNeutralValues) {
    auto reporter = zanfo::TesqoEventReporterUGC::createWithConfig({});
    // Saved first, since after destroy() the reporter answers 0 and the registry could no longer
    // be asked about the real id.
    const int64_t id = reporter->getEventReportId();
    // Shows a working session id before destroy(), in contrast to the empty text expected after
    // it.
    EXPECT_EQ(reporter->refreshSessionId().size(), 32u);
    reporter->destroy();
    reporter->destroy();  // a second destroy does nothing
    EXPECT_EQ(avbase::mirdle::TesqoEventReport::FindEventReport(id), nullptr);
    EXPECT_EQ(reporter->getEventReportId(), 0);
    EXPECT_EQ(reporter->sendEvent(1, {{"a", 1}}), -1);
    EXPECT_EQ(reporter->sendOnceEvent(), -1);
    EXPECT_EQ(reporter->sendCyclistEvent(), -1);
    EXPECT_EQ(reporter->resetAcessTokenInfoWithAccessKey("a", "s", "t", "1"), -1);
    EXPECT_EQ(reporter->refreshSessionId(), "");
    reporter->updateRole("after");  // does nothing, no fault
    EXPECT_TRUE(avbase::mirdle::TesqoEventReportRegistry::Get().WaitForReleases(30000));
}

TEST(SdkReporterParams, DestroyWhileOtherThreadsSend) {
    auto reporter = zanfo::TesqoEventReporterUGC::createWithConfig({});
    // Atomic because four sender threads increment the counters while this thread reads them.
    std::atomic<size_t> sent{0};
    std::atomic<size_t> unexpected{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            while (!stop.load()) {
                // Three outcomes are told apart: 0 is a send that was accepted, -1 is the answer
                // of a destroyed reporter, and anything else counts as a failure.
                const int32_t result = reporter->sendEvent(7000 + t, {{"a", t}});
                if (result == 0) {
                    ++sent;
                } else if (result != -1) {
                    ++unexpected;
                }
                // These calls run into destroy() as well, so the race covers more than sending;
                // their results do not matter.
                reporter->updateRole("r");
                reporter->getEventReportId();
            }
        });
    }
    // Makes sure sends are really going through before destroy() is called. The check is not fatal
    // on purpose: returning here would destroy joinable threads and end the process.
    EXPECT_TRUE(testkit::WaitUntilCount([&] { return sent.load(); }, 2000));
    reporter->destroy();  // waits for the sends under way: none meets a released report (-3)
    // Set only after destroy() has returned, so the senders keep calling across it and beyond.
    stop = true;
    // The lambdas capture this function's locals by reference, so the threads must end before
    // those go out of scope, and before the failure count is final.
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(unexpected.load(), 0u);
    EXPECT_EQ(reporter->sendEvent(1, {}), -1);
    EXPECT_TRUE(avbase::mirdle::TesqoEventReportRegistry::Get().WaitForReleases(30000));
}

}  // namespace
