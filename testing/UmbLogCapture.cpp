/*
 * Installs an in-memory log backend for the life of a capture and answers questions about the
 * lines it recorded. A logged line reaches AppendToRing on the logging thread, is stored under the
 * backend's mutex and then goes to the hook, if one is set. The searching methods work on the copy
 * that Lines() returns, so they hold no lock while they search, and two calls in a row may see
 * different lines. The switches and the sink registry are process-wide, so construction and
 * destruction both reset them.
 */
#include "testing/UmbLogCapture.h"

#include <cstdlib>
#include <mutex>

#include "engine/core/log/LogSinkRegistry.h"
#include "engine/core/log/LogSwitches.h"
#include "platform/MutexLock.h"

namespace testkit {

class UmbLogCapture::Backend : public umb_logger::LogBackend {
  public:
    ConsoleSettings ConsoleSettingsFor(uint32_t) override {
        // Only the variable's presence counts: ZANFO_TEST_LOG set to 0 or to nothing also turns
        // the console on.
        return {std::getenv("ZANFO_TEST_LOG") != nullptr, umb_logger::kLevelDebug};
    }
    void EnsureBusinessSession(uint32_t) override {}
    std::shared_ptr<umb_logger::LogSink> CreateFileSink(uint32_t) override { return nullptr; }
    void ReleaseFileSink(std::shared_ptr<umb_logger::LogSink>) override {}
    void AppendToRing(const umb_logger::LogLine& line) override {
        // The hook is shared, not copied, under the lock. This reference keeps it alive if another
        // thread replaces it during the call, so a replaced hook may still be finishing after
        // SetHook returns.
        std::shared_ptr<const LineHook> hook;
        {
            platform::MutexLock lock(mutex_);
            lines_.push_back(line);
            hook = hook_;
        }
        // Called after the lock is released, because a hook that logs comes back into this method
        // and would otherwise wait on its own thread's lock.
        if (hook) (*hook)(line);
    }
    void SetHook(LineHook hook) {
        // An empty function becomes a null pointer, which is what AppendToRing tests for.
        auto held = hook ? std::make_shared<const LineHook>(std::move(hook)) : nullptr;
        platform::MutexLock lock(mutex_);
        hook_ = std::move(held);
    }
    std::vector<umb_logger::LogLine> Lines() const {
        platform::MutexLock lock(mutex_);
        return lines_;
    }
    void Clear() {
        platform::MutexLock lock(mutex_);
        lines_.clear();
    }

  private:
    mutable platform::Mutex mutex_;
    std::vector<umb_logger::LogLine> lines_ GUARDED_BY(mutex_);
    std::shared_ptr<const LineHook> hook_ GUARDED_BY(mutex_);
};

UmbLogCapture::UmbLogCapture(int32_t frameworkLevel) : backend_(std::make_shared<Backend>()) {
    umb_logger::ResetLogSwitchesForTesting();
    umb_logger::LogSinkRegistry::Instance().ResetForTesting();
    umb_logger::LogSinkRegistry::Instance().SetBackend(backend_);
    // Set after the resets, which would otherwise discard this level.
    umb_logger::SetModuleMinLevel(umb_logger::kModuleFramework, frameworkLevel);
}

UmbLogCapture::~UmbLogCapture() {
    umb_logger::LogSinkRegistry::Instance().ResetForTesting();
    umb_logger::ResetLogSwitchesForTesting();
}

std::vector<umb_logger::LogLine> UmbLogCapture::Lines() const {
    return backend_->Lines();
}

std::vector<std::string> UmbLogCapture::Bodies() const {
    std::vector<std::string> bodies;
    for (const auto& line : Lines()) bodies.push_back(line.body);
    return bodies;
}

size_t UmbLogCapture::Count(const std::string& tag, const std::string& text) const {
    size_t n = 0;
    for (const auto& line : Lines()) {
        if (line.tag == tag && line.body.find(text) != std::string::npos) ++n;
    }
    return n;
}

bool UmbLogCapture::Contains(const std::string& text, const std::string& tag) const {
    for (const auto& line : Lines()) {
        if (line.body.find(text) != std::string::npos && (tag.empty() || line.tag == tag)) {
            return true;
        }
    }
    return false;
}

std::string UmbLogCapture::Tail(size_t count, const std::string& skipTag) const {
    std::vector<std::string> kept;
    for (const auto& line : Lines())
        if (skipTag.empty() || line.tag != skipTag) kept.push_back(line.body);
    std::string text;
    // With 5 kept lines and a count of 2 this starts at index 3. With 2 kept and a count of 5 it
    // starts at 0, as the unsigned subtraction would wrap round.
    for (size_t i = kept.size() > count ? kept.size() - count : 0; i < kept.size(); ++i)
        text.append(kept[i]).append("\n");
    return text;
}

void UmbLogCapture::Clear() {
    backend_->Clear();
}

void UmbLogCapture::OnLine(LineHook hook) {
    backend_->SetHook(std::move(hook));
}

}  // namespace testkit
