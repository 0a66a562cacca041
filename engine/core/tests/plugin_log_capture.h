#pragma once
// Test helper: captures every line the central log function writes, from any thread, and turns
// the logger on (its first setter enables every module at level 3). Framework debug lines are
// admitted too. Console output stays off. Restores the unconfigured logger on destruction.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/log/LogSinkRegistry.h"
#include "engine/core/log/LogSwitches.h"

namespace plugin_test {

class LogCapture {
public:
    LogCapture() {
        umb_logger::ResetLogSwitchesForTesting();
        umb_logger::LogSinkRegistry::Instance().ResetForTesting();
        umb_logger::LogSinkRegistry::Instance().SetBackend(backend_);
        umb_logger::SetModuleMinLevel(umb_logger::kModuleFramework, umb_logger::kLevelDebug);
    }
    ~LogCapture() {
        umb_logger::LogSinkRegistry::Instance().ResetForTesting();
        umb_logger::ResetLogSwitchesForTesting();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<umb_logger::LogLine> Lines() const { return backend_->Lines(); }
    // Lines whose tag is `tag` and whose body contains `text`.
    size_t Count(const std::string& tag, const std::string& text) const {
        auto lines = Lines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
            return l.tag == tag && l.body.find(text) != std::string::npos;
        }));
    }
    void Clear() { backend_->Clear(); }

private:
    class Backend : public umb_logger::LogBackend {
    public:
        ConsoleSettings ConsoleSettingsFor(uint32_t) override { return {false, 3}; }
        void EnsureBusinessSession(uint32_t) override {}
        std::shared_ptr<umb_logger::LogSink> CreateFileSink(uint32_t) override { return nullptr; }
        void ReleaseFileSink(std::shared_ptr<umb_logger::LogSink>) override {}
        void AppendToRing(const umb_logger::LogLine& line) override {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        }
        std::vector<umb_logger::LogLine> Lines() const {
            std::lock_guard<std::mutex> lock(mutex_);
            return lines_;
        }
        void Clear() {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.clear();
        }

    private:
        mutable std::mutex mutex_;
        std::vector<umb_logger::LogLine> lines_;
    };
    std::shared_ptr<Backend> backend_ = std::make_shared<Backend>();
};

}  // namespace plugin_test
