#pragma once
// An object the application may hand an error-log callback to. The callback is stored (copied)
// and given back by logCb(); the framework never calls it, and log() does nothing. The callback
// may be replaced or read from any thread.

#include <functional>
#include <mutex>
#include <string>

namespace zanfo {

class ZanfoErrorLogger {
  public:
    using LogCallback = std::function<void(const std::string& log, const std::string& errorDesc)>;

    ZanfoErrorLogger() = default;
    ZanfoErrorLogger(const ZanfoErrorLogger&) = delete;
    ZanfoErrorLogger& operator=(const ZanfoErrorLogger&) = delete;

    LogCallback logCb() const;
    void setLogCb(LogCallback callback);

    void log(const std::string& log, const std::string& errorDesc);

  private:
    mutable std::mutex mutex_;
    LogCallback logCb_;
};

}  // namespace zanfo
