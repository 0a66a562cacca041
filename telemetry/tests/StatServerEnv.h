#pragma once
// Test helper: the local log and token server with the environment's destinations of "base",
// "Nerbo" and "logger", and its token endpoint and client key, pointed at it, and a fresh data
// root. Records() gives every log content the server took, as field maps, in arrival order.
// One per test process at a time; construct and destroy on the test thread.

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/EnvManager.h"
#include "platform/DataRoot.h"
#include "telemetry/tests/support/TelemetryTestServer.h"
#include "testing/TestKit.h"

namespace zanfo_test {

class StatServerEnv {
  public:
    static constexpr const char* kClientKey = "test-client-key";
    static constexpr const char* kProject = "proj";

    StatServerEnv() {
        if (!server.ok()) return;
        server.InstallTls();
        server.Control(std::string(R"({"state": {"token_client_key": ")") + kClientKey + "\"}}");
        auto& env = avbase::EnvManager::GetInstance();
        for (int32_t e = 0; e < 4; ++e) {
            env.SetBusinessLogConfig(
                e, "base", avbase::BusinessLogConfig(kProject, "common", server.LogEndpoint(), ""));
            env.SetBusinessLogConfig(
                e, "Nerbo", avbase::BusinessLogConfig(kProject, "nerbo", server.LogEndpoint(), ""));
            env.SetBusinessLogConfig(
                e, "logger",
                avbase::BusinessLogConfig(kProject, "logger", server.LogEndpoint(), ""));
            env.SetDefaultTokenEndpoint(e, "https://" + server.TokenHost());
        }
        env.SetStsClientKey(kClientKey);
        platform::SetDataRoot(root.path());
    }
    ~StatServerEnv() { platform::SetDataRoot(""); }

    // Every log content so far, each as its field map (keys and values as posted).
    std::vector<std::map<std::string, std::string>> Records(const std::string& store = "") {
        std::vector<std::map<std::string, std::string>> out;
        rapidjson::Document logs = server.Requests("log");
        if (!logs.IsArray()) return out;
        for (const auto& req : logs.GetArray()) {
            if (!store.empty() && (!req.HasMember("store") || store != req["store"].GetString())) {
                continue;
            }
            if (!req.HasMember("group") || !req["group"].IsObject()) continue;
            for (const auto& log : req["group"]["logs"].GetArray()) {
                std::map<std::string, std::string> fields;
                for (const auto& pair : log["contents"].GetArray()) {
                    fields[pair[0].GetString()] = pair[1].GetString();
                }
                out.push_back(std::move(fields));
            }
        }
        return out;
    }

    // The records of `store` (all stores when empty) whose event id "e" is `eventId`, in order.
    std::vector<std::map<std::string, std::string>> EventRecords(const std::string& eventId,
                                                                 const std::string& store = "") {
        std::vector<std::map<std::string, std::string>> out;
        for (auto& record : Records(store)) {
            if (record["e"] == eventId) out.push_back(std::move(record));
        }
        return out;
    }

    // Waits until at least `count` records arrived; false on time-out.
    bool WaitForRecords(size_t count, int timeout_ms = 20000, const std::string& store = "") {
        for (int waited = 0; waited <= timeout_ms; waited += 50) {
            if (Records(store).size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Waits (up to 30 s) until no short-lived producer release thread runs any more, so that a
    // test process does not end under them.
    static bool WaitForReleaseThreads() {
        for (int waited = 0; waited <= 30000; waited += 20) {
            bool running = false;
            for (const std::string& name : testkit::ThreadNames()) {
                running |= name.rfind("BaseStat-Releas", 0) == 0;
            }
            if (!running) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    TelemetryTestServer server;
    testkit::TempDir root{"stat_root"};
};

}  // namespace zanfo_test
