#include "engine/core/log/LogSinkRegistry.h"

#include <array>
#include <atomic>
#include <mutex>

#include "engine/core/log/ConsoleSink.h"

namespace umb_logger {

struct LogSinkRegistry::State {
    std::recursive_mutex mutex;  // console slots and the backend
    std::array<std::shared_ptr<LogSink>, kModuleCount> console;
    std::array<std::recursive_mutex, kModuleCount> file_mutex;
    std::array<std::shared_ptr<LogSink>, kModuleCount> file;
    std::shared_ptr<LogBackend> backend;
};

LogSinkRegistry& LogSinkRegistry::Instance() {
    static auto* registry = new LogSinkRegistry();  // never destroyed: threads may log at exit
    return *registry;
}

LogSinkRegistry::State& LogSinkRegistry::state() const {
    static auto* s = new State();
    return *s;
}

void LogSinkRegistry::SetBackend(std::shared_ptr<LogBackend> backend) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.backend = std::move(backend);
}

std::shared_ptr<LogBackend> LogSinkRegistry::backend() const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.backend;
}

std::shared_ptr<LogSink> LogSinkRegistry::GetConsoleSink(uint32_t module, bool create) {
    if (!IsValidModule(module)) return nullptr;
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.console[module] && create) {
        LogBackend::ConsoleSettings settings;
        if (s.backend) settings = s.backend->ConsoleSettingsFor(module);
        s.console[module] = std::make_shared<ConsoleSink>(module, settings.enabled, settings.level);
    }
    return s.console[module];
}

std::shared_ptr<LogSink> LogSinkRegistry::GetFileSink(uint32_t module, bool create) {
    if (!IsValidModule(module)) return nullptr;
    State& s = state();
    std::lock_guard lock(s.file_mutex[module]);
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
        std::lock_guard lock(s.file_mutex[module]);
        dropped = std::move(s.file[module]);
    }
    if (!dropped) return;
    if (auto b = backend()) b->ReleaseFileSink(std::move(dropped));
}

void LogSinkRegistry::ResetForTesting() {
    State& s = state();
    for (uint32_t m = 0; m < kModuleCount; ++m) {
        std::lock_guard lock(s.file_mutex[m]);
        s.file[m].reset();
    }
    std::lock_guard lock(s.mutex);
    for (auto& c : s.console) c.reset();
    s.backend.reset();
}

}  // namespace umb_logger
