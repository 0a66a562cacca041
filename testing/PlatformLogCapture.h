#pragma once
// Captures the platform layer's log lines (platform/SystemLog.h) from construction to
// destruction, by installing a forwarder; destruction gives the log back to standard error.
// Thread contract: lines may arrive from any thread; one capture alive at a time.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemLog.h"

namespace testkit {

class PlatformLogCapture {
  public:
    PlatformLogCapture() {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().clear();
        platform::SetSystemLogForwarder(&Forward);
    }
    ~PlatformLogCapture() { platform::SetSystemLogForwarder(nullptr); }
    PlatformLogCapture(const PlatformLogCapture&) = delete;
    PlatformLogCapture& operator=(const PlatformLogCapture&) = delete;

    // How many lines contain `text`.
    size_t Count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(Mutex());
        size_t n = 0;
        for (const auto& line : Lines()) n += line.find(text) != std::string::npos;
        return n;
    }

  private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Forward(platform::SystemLogLevel, const char*, const char*, int,
                        std::string_view text) {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().emplace_back(text);
    }
};

}  // namespace testkit
