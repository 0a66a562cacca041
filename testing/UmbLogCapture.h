#pragma once
// A capture of the lines the central log function writes, for tests of code that logs through it.
// While a capture lives it is the log's backend: it turns the logger on (the first setter enables
// every module at level 3), admits the framework module's debug lines too (or from the level
// given), and records every finished line, from any thread. Console output stays off unless
// ZANFO_TEST_LOG is set. On destruction the logger returns to its unconfigured state. One capture
// at a time; the reading methods are safe from any thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/log/LogTypes.h"

namespace testkit {

class UmbLogCapture {
  public:
    // `frameworkLevel`: the lowest level admitted from the framework module.
    explicit UmbLogCapture(int32_t frameworkLevel = umb_logger::kLevelDebug);
    ~UmbLogCapture();
    UmbLogCapture(const UmbLogCapture&) = delete;
    UmbLogCapture& operator=(const UmbLogCapture&) = delete;

    std::vector<umb_logger::LogLine> Lines() const;
    // The lines' bodies, in order.
    std::vector<std::string> Bodies() const;
    // Lines whose tag is `tag` and whose body contains `text`.
    size_t Count(const std::string& tag, const std::string& text) const;
    // Whether a line's body contains `text` (and its tag is `tag`, when one is given).
    bool Contains(const std::string& text, const std::string& tag = "") const;
    // The last `count` lines (header and message, one per line), leaving out lines tagged
    // `skipTag`: what a test prints when the engine stops short.
    std::string Tail(size_t count, const std::string& skipTag = "") const;
    void Clear();
    // Calls `hook` with each line as it is recorded, on the logging thread and outside the
    // capture's lock (the hook may log); an empty hook removes it. For tests that must act at
    // the very moment a line is written.
    using LineHook = std::function<void(const umb_logger::LogLine&)>;
    void OnLine(LineHook hook);

  private:
    class Backend;
    std::shared_ptr<Backend> backend_;
};

}  // namespace testkit
