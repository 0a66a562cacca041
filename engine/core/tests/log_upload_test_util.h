/*
 * Lets a test watch what the logger sends without a real statistics pipeline. TestObserver creates
 * RecordingLoggerManager objects on demand, and they write into one UploadJournal that the test
 * reads. With auto_drain a flush is answered at once through the upload listener, so code waiting
 * for delivery can go on. MakeConfig and MakeSessionFolder put sessions on disk for the uploads to
 * find.
 */
#pragma once
// Shared helpers of the log upload tests: a recording statistics manager for the logger (made by
// a test observer, answering flushes with delivery confirmations when asked to), a journal of
// everything such managers were sent, and hand-made session folders. Used from the test thread;
// the managers are called on the persist executor.

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/FileUtils.h"
#include "engine/base/StatManager.h"
#include "engine/core/log/LogLineCodec.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/LogUploadExecutor.h"
#include "engine/core/log/SessionConfig.h"
#include "testing/StatRecorder.h"
#include "testing/TestKit.h"

namespace umb_logger::test {

struct SentEvent {
    uint32_t id = 0;
    std::map<std::string, std::string> fields;
    std::vector<uint32_t> common;
    // Holds only the names of the custom parameters, not their values.
    std::vector<std::string> custom;
};

// What every logger manager of one test was sent and asked.
struct UploadJournal {
    std::mutex mutex;
    std::vector<SentEvent> events;
    std::vector<std::chrono::steady_clock::time_point> flushes;
    umb_stat::StatManagerConfig config;
    std::shared_ptr<umb_stat::StatManagerOptions> options;
    std::function<std::string(const umb_stat::CustomParam&)> getter;

    std::vector<SentEvent> Events() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<uint32_t> Ids() {
        std::lock_guard lock(mutex);
        std::vector<uint32_t> ids;
        for (const SentEvent& e : events) ids.push_back(e.id);
        return ids;
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex);
        std::vector<std::string> lines;
        for (const SentEvent& e : events) {
            // Picks the events that carry a log line. at() throws if such an event has no "log"
            // field, so a malformed one cannot pass unnoticed.
            if (e.id == 710203) lines.push_back(e.fields.at("log"));
        }
        return lines;
    }
    size_t FlushCount() {
        std::lock_guard lock(mutex);
        return flushes.size();
    }
};

// Writes each call to the journal and passes SendStat on to the base recorder, whose sequence
// numbers it reuses. It has two locks: the journal's for shared records and its own mutex_ for the
// listener.
class RecordingLoggerManager : public testkit::StatRecorder {
  public:
    RecordingLoggerManager(std::shared_ptr<UploadJournal> journal, bool auto_drain)
        : journal_(std::move(journal)), auto_drain_(auto_drain) {}

    uint64_t SendStat(uint32_t event_id, std::map<std::string, std::string> params,
                      umb_stat::StatPriority priority, std::vector<uint32_t> common_ids,
                      std::vector<umb_stat::CustomParam> custom,
                      std::string* log_id = nullptr) override {
        // Copies the parameters and common ids, because both are moved into the base call below.
        SentEvent e{event_id, params, common_ids, {}};
        for (const auto& c : custom) e.custom.push_back(c.name);
        {
            std::lock_guard lock(journal_->mutex);
            journal_->events.push_back(std::move(e));
        }
        // Called after the journal lock is released. The sequence number is kept for Flush, which
        // confirms delivery up to the last event sent.
        last_ = testkit::StatRecorder::SendStat(event_id, std::move(params), priority,
                                                std::move(common_ids), std::move(custom), log_id);
        return last_;
    }
    bool Init(const umb_stat::StatManagerConfig& config,
              umb_stat::StatManagerOptions::Handle options) override {
        // Only records the arguments and reports success; the base class is not initialised.
        std::lock_guard lock(journal_->mutex);
        journal_->config = config;
        journal_->options = options;
        return true;
    }
    void SetStringParamGetter(
        std::function<std::string(const umb_stat::CustomParam&)> getter) override {
        std::lock_guard lock(journal_->mutex);
        journal_->getter = std::move(getter);
    }
    void SetUploadListener(umb_stat::UploadListener listener) override {
        std::lock_guard lock(mutex_);
        listener_ = std::move(listener);
    }
    void Flush() override {
        {
            std::lock_guard lock(journal_->mutex);
            journal_->flushes.push_back(std::chrono::steady_clock::now());
        }
        // Runs the listener on the calling thread, before Flush returns and after the journal lock
        // is released. If nothing was sent yet, the sequence is 0.
        if (auto_drain_) Answer(last_.load(), true);
    }
    // Calls the installed upload listener as the pipeline would.
    void Answer(uint64_t sequence, bool drained) {
        umb_stat::UploadListener listener;
        {
            std::lock_guard lock(mutex_);
            // The listener is copied and then called without the lock. It may therefore call back
            // into this manager, even to replace itself, where holding the non-recursive mutex
            // would deadlock.
            listener = listener_;
        }
        if (listener) listener(umb_stat::StatPriority::kLow, sequence, drained);
    }
    bool HasListener() {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(listener_);
    }
    uint64_t last() const { return last_.load(); }

  private:
    // Shared with the observer, so the records outlive the manager.
    std::shared_ptr<UploadJournal> journal_;
    const bool auto_drain_;
    std::atomic<uint64_t> last_{0};
    std::mutex mutex_;
    umb_stat::UploadListener listener_;
};

// Makes recording managers; the common manager stays the test's recorder.
class TestObserver : public LogObserver {
  public:
    TestObserver(umb_stat::StatManager* common, bool auto_drain)
        : common_(common), auto_drain_(auto_drain) {}

    umb_stat::StatManager* CreateStatManager() override {
        auto* manager = new RecordingLoggerManager(journal, auto_drain_);
        // Set again after the constructor here and after the delete below, so the test's recorder
        // is the common manager whatever those two did.
        umb_stat::SetCommonStatManager(common_);
        current_ = manager;
        ++created;
        return manager;
    }
    void DestroyStatManager(umb_stat::StatManager* manager) override {
        // A null manager is ignored and not counted in destroyed.
        if (!manager) return;
        // Cleared before the delete, so current() does not hand out a manager that is already
        // gone.
        current_ = nullptr;
        delete manager;
        umb_stat::SetCommonStatManager(common_);
        ++destroyed;
    }
    RecordingLoggerManager* current() { return current_.load(); }

    // One journal serves all managers of this observer, so records from before and after a manager
    // is recreated stand together.
    std::shared_ptr<UploadJournal> journal = std::make_shared<UploadJournal>();
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};

  private:
    umb_stat::StatManager* const common_;
    const bool auto_drain_;
    std::atomic<RecordingLoggerManager*> current_{nullptr};
};

// Only the four ids vary, the ones a white filter entry can select by; the other fields are fixed
// so that sessions differ in nothing else.
inline SessionConfig MakeConfig(const std::string& install, const std::string& business,
                                const std::string& process, const std::string& trace) {
    SessionConfig c;
    c.install_id = install;
    c.business_session_id = business;
    c.stat_session_id = process;
    c.trace_id = trace;
    c.app_ids = "app1,app2";
    c.upload = true;
    c.use_network_time = true;
    c.network_time_synced = false;
    c.network_time_offset_ms = -42;
    c.encoding_version = 2;
    c.process_name = "proc";
    return c;
}

// A session folder "<pid>_<stamp>_<time>" of the module with the files (name -> lines, stored
// encoded with the configuration's version and zero-filled as the sink leaves them); without a
// configuration no "cfg.txt" is written.
inline std::string MakeSessionFolder(
    uint32_t module, int64_t time, const SessionConfig* config,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& files,
    const std::string& tag = "20240101T000000000Z") {
    // The path comes from the log manager's configuration, so the log root must be set up first.
    // Pid and default tag are fixed: two sessions of one module and time need different tags, or
    // they share a folder.
    const std::string folder = LogManager::GetInstance().GetGlobalConfig().GetModuleFolder(module) +
                               "/4242_" + tag + "_" + std::to_string(time);
    avbase::util::MakeDirs(folder);
    // Without a configuration the lines are encoded as version 1, and a reader finds no file that
    // says so.
    const uint32_t version = config ? config->encoding_version : 1;
    if (config) WriteSessionConfig(folder + "/cfg.txt", *config);
    for (const auto& [name, lines] : files) {
        std::string text;
        for (const std::string& line : lines) text += EncodeLogLine(line, version) + "\n";
        // Adds 4096 zero bytes after the last line break, so a reader must find the end of the
        // text itself and cannot go by the file size.
        text.resize(text.size() + 4096, '\0');
        testkit::WriteFileText(folder + "/" + name, text);
    }
    return folder;
}

inline bool Exists(const std::string& path) {
    return avbase::util::PathExists(path);
}

}  // namespace umb_logger::test
