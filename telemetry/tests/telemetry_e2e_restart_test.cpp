// Statistics across process ends: identity and sequence numbers survive restarts, processes
// killed at random while the server is down leave only whole retry files, whose every record
// arrives once the server is back, with no sequence number issued twice, and processes that stop
// cleanly with a batch in flight deliver each record once.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/CurlHttpTransport.h"
#include "engine/base/EnvManager.h"
#include "engine/base/FileUtils.h"
#include "engine/base/StatManager.h"
#include "engine/base/tests/support/TestSupport.h"
#include "telemetry/stat/RetryFile.h"
#include "telemetry/stat/RetryStatStrategy.h"
#include "telemetry/stat/StatPipeline.h"
#include "telemetry/tests/StatServerEnv.h"

namespace {

constexpr const char* kCacheVar = "ZANFO_TEST_STAT_CACHE";
constexpr const char* kEndpointVar = "ZANFO_TEST_STAT_ENDPOINT";
constexpr const char* kTokenVar = "ZANFO_TEST_STAT_TOKEN";
constexpr const char* kCaVar = "ZANFO_TEST_STAT_CA";
constexpr const char* kBiz = "Nerbo";

std::string Var(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A port on 127.0.0.1 where nothing listens.
int DeadPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Child side: destinations, token host and TLS from the parent's variables.
std::unique_ptr<umb_stat::StatManager> ChildManager() {
    using avbase::network::CurlHttpTransport;
    CurlHttpTransport::SetHostPins({{"*.telemetry.test", "127.0.0.1"}});
    if (!Var(kCaVar).empty()) CurlHttpTransport::SetTlsSettings({Var(kCaVar), ""});
    auto& env = avbase::EnvManager::GetInstance();
    for (int32_t e = 0; e < 4; ++e) {
        env.SetBusinessLogConfig(e, kBiz,
                                 avbase::BusinessLogConfig("proj", "nerbo", Var(kEndpointVar), ""));
        env.SetDefaultTokenEndpoint(e, Var(kTokenVar));
    }
    env.SetStsClientKey(zanfo_test::StatServerEnv::kClientKey);
    umb_stat::InstallStatPipeline();
    umb_stat::StatManagerConfig config;
    config.businessType = kBiz;
    config.cachePath = Var(kCacheVar);
    config.argsKey.clear();
    auto manager = std::make_unique<umb_stat::StatManager>();
    manager->Init(config);
    return manager;
}

void Spawn(const std::string& test, std::vector<std::string>* lines, const std::string& until) {
    zanfo_test::ChildProcess child({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                    "--gtest_filter=TelemetryE2eRestartChild." + test});
    for (int i = 0; i < 200; ++i) {
        std::string line = child.ReadLine(std::chrono::seconds(30));
        if (line.empty()) break;
        lines->push_back(line);
        if (line.rfind(until, 0) == 0) break;
    }
}

// Sends three records, waits a little for their delivery and ends normally; prints what it used.
TEST(TelemetryE2eRestartChild, DISABLED_SendAndExit) {
    auto manager = ChildManager();
    uint64_t seq = 0;
    for (int i = 0; i < 3; ++i) {
        seq =
            manager->SendStat(1, {{"n", std::to_string(i)}}, umb_stat::StatPriority::kHigh, {}, {});
    }
    manager->Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::printf("SEQ %llu UUID %s INSTALL %s\n", static_cast<unsigned long long>(seq),
                manager->GetConfig()->uuid.c_str(), manager->GetInstallUuid().c_str());
    std::fflush(stdout);
    manager.reset();
    std::printf("DONE\n");
    std::fflush(stdout);
}

// Sends records until it is killed.
TEST(TelemetryE2eRestartChild, DISABLED_Flood) {
    auto manager = ChildManager();
    const std::string pad(200, 'p');
    for (int i = 0; i < 4000; ++i) {
        manager->SendStat(2, {{"pad", pad}, {"zz_end", "1"}}, umb_stat::StatPriority::kHigh, {},
                          {});
        if (i == 100) {
            std::printf("READY\n");
            std::fflush(stdout);
        }
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("FLOODED\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

// Sends a batch and gives it time to be delivered, then sends more, flushes and ends at once, so
// that a batch is in flight as it ends; prints every sequence number its sends returned.
TEST(TelemetryE2eRestartChild, DISABLED_SendFlushAndStop) {
    auto manager = ChildManager();
    std::string seqs;
    auto send = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const uint64_t seq = manager->SendStat(4, {{"n", std::to_string(i)}},
                                                   umb_stat::StatPriority::kHigh, {}, {});
            if (seq != 0) seqs += " " + std::to_string(seq);
        }
    };
    send(10);
    manager->Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    send(150);
    manager->Flush();
    std::printf("SEQS%s\n", seqs.c_str());
    std::fflush(stdout);
    manager.reset();
    std::printf("DONE\n");
    std::fflush(stdout);
}

TEST(TelemetryE2eRestart, IdentityAndSequencesSurviveRestarts) {
    zanfo_test::StatServerEnv env;
    ASSERT_TRUE(env.server.ok());
    testkit::TempDir cache{"restart_cache"};
    setenv(kCacheVar, cache.path().c_str(), 1);
    setenv(kEndpointVar, env.server.LogEndpoint().c_str(), 1);
    setenv(kTokenVar, ("https://" + env.server.TokenHost()).c_str(), 1);
    setenv(kCaVar, env.server.ca_file().c_str(), 1);
    std::vector<std::string> first, second;
    Spawn("DISABLED_SendAndExit", &first, "DONE");
    Spawn("DISABLED_SendAndExit", &second, "DONE");
    unsetenv(kCaVar);
    auto parse = [](const std::vector<std::string>& lines) {
        std::map<std::string, std::string> out;
        for (const auto& l : lines) {
            if (l.rfind("SEQ ", 0) != 0) continue;
            char uuid[128] = {0}, install[128] = {0};
            unsigned long long seq = 0;
            if (std::sscanf(l.c_str(), "SEQ %llu UUID %127s INSTALL %127s", &seq, uuid, install) ==
                3) {
                out = {{"seq", std::to_string(seq)}, {"uuid", uuid}, {"install", install}};
            }
        }
        return out;
    };
    auto a = parse(first);
    auto b = parse(second);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(a["uuid"], b["uuid"]);
    EXPECT_EQ(a["install"], b["install"]);
    EXPECT_FALSE(a["uuid"].empty());
    EXPECT_GT(std::stoull(b["seq"]), std::stoull(a["seq"]));
    ASSERT_TRUE(env.WaitForRecords(6));
    std::set<std::string> seqs;
    for (auto& r : env.Records("nerbo")) {
        EXPECT_EQ(r["install_uuid"], a["install"]);
        EXPECT_TRUE(seqs.insert(r["stat_log_seq"]).second) << r["stat_log_seq"];
    }
}

TEST(TelemetryE2eRestart, KilledProcessesLoseNothingFiled) {
    testkit::TempDir cache{"killed_cache"};
    const int dead = DeadPort();
    setenv(kCacheVar, cache.path().c_str(), 1);
    setenv(kEndpointVar, ("log.telemetry.test:" + std::to_string(dead)).c_str(), 1);
    setenv(kTokenVar, ("https://127.0.0.1:" + std::to_string(dead)).c_str(), 1);
    unsetenv(kCaVar);
    auto folder_of = [&](const char* priority) {
        return cache.path() + "/umb_stat/.retry_record/" + kBiz + "/" + priority;
    };
    auto has_filed = [&] {
        for (const char* priority : {"low", "high"}) {
            for (const std::string& name :
                 avbase::util::ListDirectory(folder_of(priority), avbase::util::kListFiles)) {
                if (name.size() > 4 && name.substr(name.size() - 4) == ".rec") return true;
            }
        }
        return false;
    };
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> wait_ms(0, 400);
    for (int i = 0; i < 20; ++i) {
        zanfo_test::ChildProcess child({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                        "--gtest_filter=TelemetryE2eRestartChild.DISABLED_Flood"});
        std::string line;
        for (int n = 0; n < 50 && line != "READY"; ++n)
            line = child.ReadLine(std::chrono::seconds(30));
        ASSERT_EQ(line, "READY");
        // However slow the machine, the first child lives until it has filed; the rest are
        // killed at random points of their writes.
        if (i == 0) ASSERT_TRUE(testkit::WaitUntil(has_filed, std::chrono::seconds(120)));
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms(rng)));
    }  // each child is SIGKILLed as it goes out of scope

    // Every file reads back whole; no sequence number was filed twice.
    std::multiset<std::string> filed;
    for (const char* priority : {"low", "high"}) {
        const std::string folder = folder_of(priority);
        for (const std::string& name :
             avbase::util::ListDirectory(folder, avbase::util::kListFiles)) {
            if (name.size() < 4 || name.substr(name.size() - 4) != ".rec") continue;
            for (const auto& record :
                 umb_stat::RetryStatStrategy::LoadFailRecordVec(folder + "/" + name)) {
                auto& p = record.params;
                ASSERT_EQ(p.count("zz_end"), 1u) << name;  // the last field: the line is whole
                ASSERT_EQ(p.at("pad").size(), 200u) << name;
                filed.insert(p.at("stat_log_seq"));
            }
        }
    }
    ASSERT_FALSE(filed.empty());
    RecordProperty("filed_records", static_cast<int>(filed.size()));
    EXPECT_EQ(std::set<std::string>(filed.begin(), filed.end()).size(), filed.size());

    // Restarted with the server up: every filed record arrives, and no sequence number twice.
    zanfo_test::StatServerEnv env;
    ASSERT_TRUE(env.server.ok());
    umb_stat::InstallStatPipeline();
    umb_stat::StatManagerConfig config;
    config.businessType = kBiz;
    config.cachePath = cache.path();
    config.argsKey.clear();
    umb_stat::StatManager manager;
    manager.Init(config);
    manager.SendStat(3, {}, umb_stat::StatPriority::kHigh, {}, {});
    manager.Flush();
    std::set<std::string> missing(filed.begin(), filed.end());
    for (int i = 0; i < 1800 && !missing.empty(); ++i) {
        for (auto& r : env.Records("nerbo")) missing.erase(r["stat_log_seq"]);
        if (!missing.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << filed.size() << " missing";
    std::multiset<std::string> arrived;
    for (auto& r : env.Records("nerbo")) arrived.insert(r["stat_log_seq"]);
    EXPECT_EQ(std::set<std::string>(arrived.begin(), arrived.end()).size(), arrived.size());
}

// Retry files (resendable or in flight) left in the cache's folders.
size_t RetryFilesLeft(const std::string& cache) {
    size_t n = 0;
    for (const char* priority : {"low", "high"}) {
        const std::string folder = cache + "/umb_stat/.retry_record/" + kBiz + "/" + priority;
        for (const std::string& name :
             avbase::util::ListDirectory(folder, avbase::util::kListFiles)) {
            if (!umb_stat::HasSuffix(name, umb_stat::kSetAsideSuffix)) ++n;
        }
    }
    return n;
}

TEST(TelemetryE2eRestart, CleanStopsDeliverEveryRecordOnce) {
    zanfo_test::StatServerEnv env;
    ASSERT_TRUE(env.server.ok());
    // Slow answers with bodies: each child's last batch is still in flight as it ends (the
    // server keeps each answer in its request records, so the bodies stay small).
    const std::string body(1 << 17, 'b');
    std::string script = R"({"log": [)";
    for (int i = 0; i < 120; ++i) {
        script +=
            std::string(i ? "," : "") + R"({"status": 200, "delay": 0.4, "body": ")" + body + "\"}";
    }
    ASSERT_TRUE(env.server.Control(script + "]}"));
    testkit::TempDir cache{"clean_stop_cache"};
    setenv(kCacheVar, cache.path().c_str(), 1);
    setenv(kEndpointVar, env.server.LogEndpoint().c_str(), 1);
    setenv(kTokenVar, ("https://" + env.server.TokenHost()).c_str(), 1);
    setenv(kCaVar, env.server.ca_file().c_str(), 1);
    std::set<std::string> accepted;
    for (int i = 0; i < 4; ++i) {
        // Read to the end of its output, so that the child ends by itself, never killed: a blank
        // line reads as "" once, the end of the output every time.
        std::vector<std::string> lines;
        zanfo_test::ChildProcess child(
            {"/proc/self/exe", "--gtest_also_run_disabled_tests",
             "--gtest_filter=TelemetryE2eRestartChild.DISABLED_SendFlushAndStop"});
        for (int empty = 0; empty < 20;) {
            std::string line = child.ReadLine(std::chrono::seconds(30));
            empty = line.empty() ? empty + 1 : 0;
            if (!line.empty()) lines.push_back(std::move(line));
        }
        ASSERT_NE(std::find(lines.begin(), lines.end(), "DONE"), lines.end());
        for (const auto& line : lines) {
            if (line.rfind("SEQS", 0) != 0) continue;
            std::istringstream in(line.substr(4));
            for (std::string seq; in >> seq;) accepted.insert(seq);
        }
    }
    unsetenv(kCaVar);
    ASSERT_EQ(accepted.size(), 4u * 160u);

    // Restarted here: what the children filed is resent, each file once.
    umb_stat::InstallStatPipeline();
    umb_stat::StatManagerConfig config;
    config.businessType = kBiz;
    config.cachePath = cache.path();
    config.argsKey.clear();
    {
        umb_stat::StatManager manager;
        manager.Init(config);
        manager.SendStat(3, {}, umb_stat::StatPriority::kHigh, {}, {});
        manager.Flush();
        auto arrived = [&] {
            std::set<std::string> missing = accepted;
            for (auto& r : env.Records("nerbo")) missing.erase(r["stat_log_seq"]);
            return missing.empty() && RetryFilesLeft(cache.path()) == 0;
        };
        EXPECT_TRUE(testkit::WaitUntil(arrived, std::chrono::minutes(3)));
    }
    ASSERT_TRUE(zanfo_test::StatServerEnv::WaitForReleaseThreads());
    std::map<std::string, int> copies;
    for (auto& r : env.Records("nerbo")) ++copies[r["stat_log_seq"]];
    size_t lost = 0;
    size_t duplicates = 0;
    for (const auto& seq : accepted) {
        const int n = copies.count(seq) ? copies[seq] : 0;
        if (n == 0) ++lost;
        if (n > 1) duplicates += static_cast<size_t>(n - 1);
    }
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(duplicates, 0u);
}

}  // namespace
