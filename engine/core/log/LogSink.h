#pragma once
// Base of every destination of log lines (console, persistent file). A sink takes a line when it
// is enabled and its level is not above the line's level. Write may be called from any thread;
// a sink keeps its own locks.

#include <atomic>
#include <cstdint>

#include "engine/core/log/LogTypes.h"

namespace umb_logger {

class LogSink {
  public:
    LogSink(uint32_t module, bool enabled, int32_t level)
        : module_(module), enabled_(enabled), level_(level) {}
    virtual ~LogSink() = default;
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    void SetEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
    void SetLevel(int32_t level) { level_.store(level, std::memory_order_relaxed); }
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    int32_t level() const { return level_.load(std::memory_order_relaxed); }
    uint32_t module() const { return module_; }

    // Writes the line when the sink is enabled and admits its level.
    void Dispatch(const LogMessage& line) {
        if (enabled() && level() <= line.level) Write(line);
    }
    // Whether Write reads the line's local_time, tag and body, not only its level, module and
    // joined text (LogMessage::Joined). UmbLog leaves those fields empty when no sink reads them.
    virtual bool ReadsLineFields() const { return true; }

  protected:
    virtual void Write(const LogMessage& line) = 0;

  private:
    const uint32_t module_;
    std::atomic<bool> enabled_;
    std::atomic<int32_t> level_;
};

}  // namespace umb_logger
