#pragma once
// The recording layer's assertion reporter: programming errors (a second set-up, a call from the
// wrong thread, a missing callback, a wrapper made without its model) are reported here with a
// description and never abort. The default handler writes an error line through the SDK logger
// ("[<function>] assertion: <description>"). A process-wide handler may be installed (tests observe
// reports that way); the handler is called outside any lock, from the reporting thread. Safe from
// any thread.

#include <functional>
#include <string>
#include <utility>

namespace zanfo {

struct ZanfoRecordAssertion {
    std::string description;
    std::string function;  // the reporting function's name
    std::string file;      // the source file's last component
    int line = 0;
};

class ZanfoRecordAssert {
  public:
    using Handler = std::function<void(const ZanfoRecordAssertion&)>;

    // Reports one assertion: the installed handler, or the default error line.
    static void report(const char* description, const char* function, const char* file, int line);
    // Installs `handler` process-wide (an empty one restores the default); answers the previous.
    static Handler setHandler(Handler handler);
    // The default reporting: one error line through the SDK logger.
    static void logAssertion(const ZanfoRecordAssertion& assertion);
};

// Installs a handler for its lifetime and restores the previous one after.
class ScopedRecordAssertHandler {
  public:
    explicit ScopedRecordAssertHandler(ZanfoRecordAssert::Handler handler)
        : previous_(ZanfoRecordAssert::setHandler(std::move(handler))) {}
    ~ScopedRecordAssertHandler() { ZanfoRecordAssert::setHandler(std::move(previous_)); }
    ScopedRecordAssertHandler(const ScopedRecordAssertHandler&) = delete;
    ScopedRecordAssertHandler& operator=(const ScopedRecordAssertHandler&) = delete;

  private:
    ZanfoRecordAssert::Handler previous_;
};

}  // namespace zanfo

// Reports `description` when `condition` is false; evaluates to the condition, so a caller can
// write `if (!ZANFO_RECORD_ASSERT(model, "...")) return;`.
#define ZANFO_RECORD_ASSERT(condition, description)                                          \
    (static_cast<bool>(condition)                                                            \
         ? true                                                                              \
         : (::zanfo::ZanfoRecordAssert::report((description), __func__, __FILE__, __LINE__), \
            false))
// Reports `description` unconditionally.
#define ZANFO_RECORD_ASSERT_FAILURE(description) \
    ::zanfo::ZanfoRecordAssert::report((description), __func__, __FILE__, __LINE__)
