#include "sdk/public/ZanfoErrorLogger.h"

#include <utility>

namespace zanfo {

ZanfoErrorLogger::LogCallback ZanfoErrorLogger::logCb() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logCb_;
}

void ZanfoErrorLogger::setLogCb(LogCallback callback) {
    LogCallback previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = std::exchange(logCb_, std::move(callback));
    }
    // `previous` is destroyed here, outside the lock: its captures may reach this object.
}

void ZanfoErrorLogger::log(const std::string& log, const std::string& errorDesc) {
    (void)log;
    (void)errorDesc;
}

}  // namespace zanfo
