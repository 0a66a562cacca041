#pragma once
// The console sink: "[" local time "]" + body, one line per write to standard error (the system
// log of this platform). A single write call per line keeps lines from different threads whole.

#include "engine/core/log/LogSink.h"

namespace umb_logger {

class ConsoleSink final : public LogSink {
  public:
    using LogSink::LogSink;
    bool ReadsLineFields() const override { return false; }  // writes the joined text

  protected:
    void Write(const LogMessage& line) override;
};

}  // namespace umb_logger
