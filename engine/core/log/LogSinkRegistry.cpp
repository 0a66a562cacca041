#include "engine/core/log/LogSinkRegistry.h"

#include <array>
#include <atomic>
#include <mutex>

#include "engine/core/log/ConsoleSink.h"
#include "engine/core/log/LogManager.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace umb_logger {

struct LogSinkRegistry::State {
    // Console slots and the backend. Recursive: GetConsoleSink holds it while asking backend().
    platform::RecursiveMutex mutex;
    std::array<std::shared_ptr<LogSink>, kModuleCount> console GUARDED_BY(mutex);
    // One per module, guarding file[module]. Recursive: creating a file sink may log to the same
    // module on the same thread, which asks for the sink again.
    std::array<platform::RecursiveMutex, kModuleCount> file_mutex;
    std::array<std::shared_ptr<LogSink>, kModuleCount> file;
    std::shared_ptr<LogBackend> backend GUARDED_BY(mutex);
    bool use_default_backend GUARDED_BY(mutex) = true;  // the log manager, until ResetForTesting
};

LogSinkRegistry& LogSinkRegistry::Instance() {
    static ::platform::NoDestructor<LogSinkRegistry>
        registry;  // never destroyed: threads may log at exit
    return *registry;
}

LogSinkRegistry::State& LogSinkRegistry::state() const {
    static ::platform::NoDestructor<State> s;
    return *s;
}

void LogSinkRegistry::SetBackend(std::shared_ptr<LogBackend> backend) {
    State& s = state();
    platform::RecursiveMutexLock lock(s.mutex);
    s.backend = std::move(backend);
    s.use_default_backend = true;
}

std::shared_ptr<LogBackend> LogSinkRegistry::backend() const {
    State& s = state();
    platform::RecursiveMutexLock lock(s.mutex);
    if (!s.backend && s.use_default_backend) s.backend = LogManager::GetInstance().Backend();
    return s.backend;
}

std::shared_ptr<LogSink> LogSinkRegistry::GetConsoleSink(uint32_t module, bool create) {
    if (!IsValidModule(module)) return nullptr;
    State& s = state();
    platform::RecursiveMutexLock lock(s.mutex);
    if (!s.console[module] && create) {
        LogBackend::ConsoleSettings settings;
        if (auto b = backend()) settings = b->ConsoleSettingsFor(module);
        s.console[module] = std::make_shared<ConsoleSink>(module, settings.enabled, settings.level);
    }
    return s.console[module];
}

std::shared_ptr<LogSink> LogSinkRegistry::GetFileSink(uint32_t module, bool create) {
    if (!IsValidModule(module)) return nullptr;
    State& s = state();
    platform::RecursiveMutexLock lock(s.file_mutex[module]);
    if (!s.file[module] && create) {
        if (auto b = backend()) s.file[module] = b->CreateFileSink(module);
    }
    return s.file[module];
}

void LogSinkRegistry::DropFileSink(uint32_t module) {
    if (!IsValidModule(module)) return;
    State& s = state();
    std::shared_ptr<LogSink> dropped;
    {
        platform::RecursiveMutexLock lock(s.file_mutex[module]);
        dropped = std::move(s.file[module]);
    }
    if (!dropped) return;
    if (auto b = backend()) b->ReleaseFileSink(std::move(dropped));
}

void LogSinkRegistry::ResetForTesting() {
    State& s = state();
    for (uint32_t m = 0; m < kModuleCount; ++m) {
        platform::RecursiveMutexLock lock(s.file_mutex[m]);
        s.file[m].reset();
    }
    platform::RecursiveMutexLock lock(s.mutex);
    for (auto& c : s.console) c.reset();
    s.backend.reset();
    s.use_default_backend = false;
}

}  // namespace umb_logger
