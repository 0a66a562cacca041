#pragma once
// Captures of the two signal-processing logs, for tests of code that logs through them.
// AemLogCapture takes over zanfo_aem::aem_log_sink and ApmLogCapture the voice-processing
// callback from construction to destruction, recording every line as it arrives with the length
// the formatter handed on. Destruction gives the slot back: the sink found at construction, or
// for the callback (which cannot be read back) the receiver of an enclosing capture, else the
// default printer. A capture made inside another of the same log receives the lines while it
// lives; the enclosing one sees none of them.
// Thread contract: none. Make, read and destroy a capture on the test's thread, and log only from
// that thread while it lives; both slots are plain process-wide state.

#include <cstddef>
#include <string>
#include <vector>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/ApmLog.h"

namespace testkit {

// The lines one capture recorded.
class DspLogLines {
  public:
    // The texts in order, as received (up to their terminator).
    const std::vector<std::string>& lines() const { return lines_; }
    // The length each line came with, in order.
    const std::vector<int>& lengths() const { return lengths_; }
    // Whether a line contains `text`.
    bool Contains(const std::string& text) const { return Count(text) > 0; }
    // How many lines contain `text`.
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }
    // Every line followed by "|": what a failing check prints.
    std::string Joined() const {
        std::string all;
        for (const std::string& line : lines_) all.append(line).append("|");
        return all;
    }
    void clear() {
        lines_.clear();
        lengths_.clear();
    }

  protected:
    DspLogLines() = default;
    ~DspLogLines() = default;
    void Record(const char* text, int length) {
        lines_.emplace_back(text);
        lengths_.push_back(length);
    }

  private:
    std::vector<std::string> lines_;
    std::vector<int> lengths_;
};

namespace detail {

// A capture of the log whose receiver `Slot` swaps: Slot::Install(receiver) returns the receiver
// it replaced, Slot::Restore(receiver) puts one back.
template <typename Slot>
class DspLogCaptureOf : public DspLogLines {
  public:
    DspLogCaptureOf() : enclosing_(current_), previous_(Slot::Install(&Receive)) {
        current_ = this;
    }
    ~DspLogCaptureOf() {
        current_ = enclosing_;
        Slot::Restore(previous_);
    }
    DspLogCaptureOf(const DspLogCaptureOf&) = delete;
    DspLogCaptureOf& operator=(const DspLogCaptureOf&) = delete;

  private:
    static void Receive(const char* text, int length) {
        if (current_) current_->Record(text, length);
    }

    static inline DspLogCaptureOf* current_ = nullptr;
    DspLogCaptureOf* const enclosing_;
    const typename Slot::Receiver previous_;
};

struct AemSinkSlot {
    using Receiver = zanfo_aem::AemLogSink;
    static Receiver Install(Receiver receiver) {
        const Receiver previous = zanfo_aem::aem_log_sink;
        zanfo_aem::aem_log_sink = receiver;
        return previous;
    }
    static void Restore(Receiver receiver) { zanfo_aem::aem_log_sink = receiver; }
};

// The callback has no getter: the slot remembers what captures installed (null: the default).
struct ApmCallbackSlot {
    using Receiver = zanfo_apm::ZanfoApmLogCallback;
    static Receiver Install(Receiver receiver) {
        const Receiver previous = installed_;
        Restore(receiver);
        return previous;
    }
    static void Restore(Receiver receiver) {
        installed_ = receiver;
        zanfo_apm::ZanfoApm_SetLogCallback(receiver);
    }

  private:
    static inline Receiver installed_ = nullptr;
};

}  // namespace detail

// The audio effects' log (AEM_LOG) while alive.
using AemLogCapture = detail::DspLogCaptureOf<detail::AemSinkSlot>;
// The voice-processing log (APM_LOG) while alive.
using ApmLogCapture = detail::DspLogCaptureOf<detail::ApmCallbackSlot>;

}  // namespace testkit
