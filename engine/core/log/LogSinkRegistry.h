#pragma once
// The process-wide registry of each module's console and file sink, and the backend through which
// the log manager adds module settings, business sessions, persistent files and the ring of recent
// errors. The log manager is the backend unless another one is set; after ResetForTesting, until a
// backend is set again, the log writes to the console only, with console level 3.
// Safe from any thread.

#include <cstdint>
#include <memory>

#include "engine/core/log/LogSink.h"
#include "engine/core/log/LogTypes.h"
#include "platform/NoDestructor.h"

namespace umb_logger {

// What the log manager plugs into the central log function.
class LogBackend {
  public:
    struct ConsoleSettings {
        bool enabled = true;
        int32_t level = kLevelInfo;
    };
    virtual ~LogBackend() = default;
    virtual ConsoleSettings ConsoleSettingsFor(uint32_t module) = 0;
    // Starts the module's business session when it has none yet.
    virtual void EnsureBusinessSession(uint32_t module) = 0;
    // A new file sink for the module (created disabled when file output is off), or null when
    // the backend keeps no files.
    virtual std::shared_ptr<LogSink> CreateFileSink(uint32_t module) = 0;
    // Takes the last reference of a dropped file sink, to flush and close it off the caller's
    // thread.
    virtual void ReleaseFileSink(std::shared_ptr<LogSink> sink) = 0;
    // Offered every finished line; keeps what it wants (errors for crash reports).
    virtual void AppendToRing(const LogMessage& line) = 0;
    // As LogSink::ReadsLineFields, for AppendToRing.
    virtual bool RingReadsLineFields() const { return true; }
};

class LogSinkRegistry {
    struct ThreadCache;

  public:
    static LogSinkRegistry& Instance();

    void SetBackend(std::shared_ptr<LogBackend> backend);
    std::shared_ptr<LogBackend> backend() const;

    // The module's sink; created when missing and `create` is set; null otherwise.
    std::shared_ptr<LogSink> GetConsoleSink(uint32_t module, bool create);
    std::shared_ptr<LogSink> GetFileSink(uint32_t module, bool create);
    // Empties the module's file sink slot; the next line creates a new sink.
    void DropFileSink(uint32_t module);

    // backend(), GetConsoleSink(module, true) and GetFileSink(module, true) for the line path:
    // each thread keeps references to what it last got, valid until any slot or the backend
    // changes, so a line takes no registry lock once its thread has seen the sinks (weak ones to
    // file sinks, whose last reference ends their session). A sink dropped while a line holds it
    // still takes that line (as with the getters above).
    std::shared_ptr<LogBackend> CachedBackend();
    std::shared_ptr<LogSink> CachedConsoleSink(uint32_t module);
    std::shared_ptr<LogSink> CachedFileSink(uint32_t module);

    // The cached references of one line, from one look-up of the thread's cache. The backend
    // and console sink come from references the cache holds strongly (never released while a line
    // of the thread uses them); the file sink is taken from its weak reference as above. Lives no
    // longer than the line.
    class LineTargets {
      public:
        // Takes the backend.
        explicit LineTargets(uint32_t module);
        ~LineTargets();
        LineTargets(const LineTargets&) = delete;
        LineTargets& operator=(const LineTargets&) = delete;
        LogBackend* backend() const { return backend_; }
        // Takes the module's console and file sinks (once the backend started its session).
        void TakeSinks();
        LogSink* console() const { return console_; }
        LogSink* file() const { return file_.get(); }

      private:
        const uint32_t module_;
        ThreadCache* cache_ = nullptr;  // in use by this line; null when not cached
        std::shared_ptr<LogBackend> own_backend_;
        std::shared_ptr<LogSink> own_console_;
        LogBackend* backend_ = nullptr;
        LogSink* console_ = nullptr;
        std::shared_ptr<LogSink> file_;
    };

    // Empties every slot and removes the backend (no default either). For tests only.
    void ResetForTesting();

  private:
    LogSinkRegistry() = default;
    friend class ::platform::NoDestructor<LogSinkRegistry>;
    struct State;
    State& state() const;
    // The calling thread's cache, emptied when the registry changed since it was filled; null
    // while the thread is exiting, and when it changed while a line of this thread uses the cache.
    ThreadCache* Cache();
    void Changed() const;
};

}  // namespace umb_logger
